/* The frames of the program's bridge: a 4-byte big-endian length, then that many bytes of CBOR
 * holding one map. The bounds are the program's own: a frame longer than HV_MAX_FRAME_SIZE,
 * nested deeper than HV_MAX_FRAME_DEPTH, carrying a tag or not decoding to a map spoils the
 * stream, and the connection is dropped. */
#pragma once

#include <cbor.h>
#include <gio/gio.h>

G_BEGIN_DECLS

#define HV_MAX_FRAME_SIZE (1024 * 1024)
#define HV_MAX_FRAME_DEPTH 8

typedef enum
{
    HV_FRAME_INCOMPLETE,
    HV_FRAME_READY,
    HV_FRAME_BAD
} HvFrameState;

/* Cuts the first whole frame off @pending into @message (a map; release it with cbor_decref). */
HvFrameState hv_frame_take(GString *pending, cbor_item_t **message);
/* The next frame from the blocking @input, or NULL at its end, on an error or on a bad frame. */
cbor_item_t *hv_frame_read_blocking(GInputStream *input, GString *pending);
/* Writes the frame carrying @message to @output. */
gboolean hv_frame_write(GOutputStream *output, cbor_item_t *message);

/* {"t": "hello", "token": @token}: the first message on every connection. */
cbor_item_t *hv_frame_hello(GBytes *token);
/* {"t": "call", "sel": @selector, "args": @arguments (taken)} with "id": @id when it is not 0,
 * which asks for a reply. */
cbor_item_t *hv_frame_call(const char *selector, cbor_item_t *arguments, guint32 id);

/* The value of @key in @map, or NULL. */
cbor_item_t *hv_frame_lookup(const cbor_item_t *map, const char *key);
/* A copy of the text @item, or NULL when it is not a definite UTF-8 text without NUL. */
char *hv_frame_dup_text(const cbor_item_t *item);
/* Whether @item is the text @text. */
gboolean hv_frame_text_is(const cbor_item_t *item, const char *text);
/* A CBOR array of the texts @paths (char*). */
cbor_item_t *hv_frame_text_array(GPtrArray *paths);

G_END_DECLS
