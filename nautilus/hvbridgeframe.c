/*
 * Cuts length-prefixed CBOR frames out of received bytes, writes such frames, and builds and reads
 * the maps inside them. hv_frame_take is the centre of reading: it waits for a whole frame in the
 * caller's buffer, walks the payload's item heads with the scan callbacks, and only then lets
 * cbor_load build items. hv_frame_read_blocking repeats that around a stream. The buffer belongs
 * to the caller and has to stay with one connection, since bytes of the next frame remain in it
 * between calls.
 */
#include "hvbridgeframe.h"

#include <string.h>

#define HV_FRAME_HEADER_SIZE 4
#define HV_FRAME_READ_CHUNK 4096

/* --- the shape of a payload, checked before anything is built of it ----------------------------- */

/* What is open while the payload's item heads are walked: for each container the items still to
 * come, or -1 for one of indefinite length. */
typedef struct
{
    int depth;
    gint64 remaining[HV_MAX_FRAME_DEPTH];
    gboolean bad;
    gboolean done;
} HvFrameScan;

/* One item ended; so may the containers it completes. */
static void hv_scan_item_done(HvFrameScan *scan)
{
    while (scan->depth > 0) {
        gint64 *remaining = &scan->remaining[scan->depth - 1];
        /* For [1, [2]] the outer count starts at 2 and drops to 1 after the first item, then the
           inner array opens with 1. The item 2 ends the inner array, which is itself the second
           item of the outer one, so both close and the walk is done. An indefinite container stops
           the loop, as only a break ends it. */
        if (*remaining < 0 || --*remaining > 0)
            return;
        --scan->depth;
    }
    scan->done = TRUE;
}

static void hv_scan_open(HvFrameScan *scan, gint64 items)
{
    /* an empty container is a level too */
    if (scan->depth >= HV_MAX_FRAME_DEPTH) {
        scan->bad = TRUE;
        return;
    }
    /* A container without items gets no further head that could end it, so it counts as a finished
       item at once. */
    if (items == 0)
        hv_scan_item_done(scan);
    else
        scan->remaining[scan->depth++] = items;
}

static void hv_scan_scalar(void *data)
{
    hv_scan_item_done(data);
}
static void hv_scan_u8(void *data, uint8_t value)
{
    (void)value;
    hv_scan_item_done(data);
}
static void hv_scan_u16(void *data, uint16_t value)
{
    (void)value;
    hv_scan_item_done(data);
}
static void hv_scan_u32(void *data, uint32_t value)
{
    (void)value;
    hv_scan_item_done(data);
}
static void hv_scan_u64(void *data, uint64_t value)
{
    (void)value;
    hv_scan_item_done(data);
}
static void hv_scan_float(void *data, float value)
{
    (void)value;
    hv_scan_item_done(data);
}
static void hv_scan_double(void *data, double value)
{
    (void)value;
    hv_scan_item_done(data);
}
static void hv_scan_bool(void *data, bool value)
{
    (void)value;
    hv_scan_item_done(data);
}
static void hv_scan_string(void *data, cbor_data bytes, size_t length)
{
    (void)bytes;
    (void)length;
    hv_scan_item_done(data);
}
/* Chunks of an indefinite string are counted like the items of a container, so such a string takes
   up a level of depth too. */
static void hv_scan_indefinite(void *data)
{
    hv_scan_open(data, -1);
}
static void hv_scan_array(void *data, size_t items)
{
    hv_scan_open(data, (gint64)MIN(items, (size_t)G_MAXINT64));
}
static void hv_scan_map(void *data, size_t pairs)
{
    /* Each pair brings two items, so a map of 3 pairs waits for 6. The clamp before doubling keeps
       a huge announced count from overflowing into a negative one, which would read as indefinite. */
    hv_scan_open(data, (gint64)MIN(pairs, (size_t)(G_MAXINT64 / 2)) * 2);
}
static void hv_scan_break(void *data)
{
    HvFrameScan *scan = data;
    /* A break fits only when the innermost open container is indefinite; at the top level or
       inside a counted one it spoils the payload. */
    if (scan->depth == 0 || scan->remaining[scan->depth - 1] >= 0) {
        scan->bad = TRUE;
        return;
    }
    --scan->depth;
    hv_scan_item_done(scan);
}
static void hv_scan_tag(void *data, uint64_t value)
{
    (void)value;
    ((HvFrameScan *)data)->bad = TRUE; /* no message carries one */
}

static const struct cbor_callbacks hv_scan_callbacks = {
    .uint8 = hv_scan_u8,
    .uint16 = hv_scan_u16,
    .uint32 = hv_scan_u32,
    .uint64 = hv_scan_u64,
    .negint8 = hv_scan_u8,
    .negint16 = hv_scan_u16,
    .negint32 = hv_scan_u32,
    .negint64 = hv_scan_u64,
    .byte_string_start = hv_scan_indefinite,
    .byte_string = hv_scan_string,
    .string = hv_scan_string,
    .string_start = hv_scan_indefinite,
    .indef_array_start = hv_scan_indefinite,
    .array_start = hv_scan_array,
    .indef_map_start = hv_scan_indefinite,
    .map_start = hv_scan_map,
    .tag = hv_scan_tag,
    .float2 = hv_scan_float,
    .float4 = hv_scan_float,
    .float8 = hv_scan_double,
    .undefined = hv_scan_scalar,
    .null = hv_scan_scalar,
    .boolean = hv_scan_bool,
    .indef_break = hv_scan_break,
};

/* Whether @payload is exactly one item, shallow enough and without tags. The walk reads item heads
 * only, so a frame announcing more than it holds, or nested without end, is refused before the
 * decoder allocates or recurses for it. */
static gboolean hv_frame_is_shallow(const guint8 *payload, gsize length)
{
    HvFrameScan scan = {0};
    gsize offset = 0;
    while (!scan.done && !scan.bad) {
        const struct cbor_decoder_result result = cbor_stream_decode(payload + offset, length - offset, &hv_scan_callbacks, &scan);
        /* An empty payload ends here as well, as there is no head to decode. */
        if (result.status != CBOR_DECODER_FINISHED)
            return FALSE;
        offset += result.read;
    }
    /* Bytes left over after the one item also make the payload bad. */
    return scan.done && !scan.bad && offset == length;
}

/* --- frames ------------------------------------------------------------------------------------- */

HvFrameState hv_frame_take(GString *pending, cbor_item_t **message)
{
    if (pending->len < HV_FRAME_HEADER_SIZE)
        return HV_FRAME_INCOMPLETE;
    const guint8 *header = (const guint8 *)pending->str;
    const guint32 length = ((guint32)header[0] << 24) | ((guint32)header[1] << 16) | ((guint32)header[2] << 8) | header[3];
    /* Tested as soon as the header is there, so nobody goes on collecting bytes for a frame that
       would be refused anyway. A header of 00 00 01 2C announces 300 bytes and passes; the frame
       is then cut once 304 bytes are pending. */
    if (length > HV_MAX_FRAME_SIZE)
        return HV_FRAME_BAD;
    if (pending->len < HV_FRAME_HEADER_SIZE + (gsize)length)
        return HV_FRAME_INCOMPLETE;
    const guint8 *payload = header + HV_FRAME_HEADER_SIZE;
    cbor_item_t *item = NULL;
    if (hv_frame_is_shallow(payload, length)) {
        struct cbor_load_result result;
        item = cbor_load(payload, length, &result);
        if (item && (result.error.code != CBOR_ERR_NONE || !cbor_isa_map(item)))
            cbor_decref(&item); /* also sets it to NULL */
    }
    /* The frame leaves the buffer even when its payload is bad. This comes after decoding, because
       the payload pointer looks into this same buffer. */
    g_string_erase(pending, 0, HV_FRAME_HEADER_SIZE + (gssize)length);
    if (!item)
        return HV_FRAME_BAD;
    *message = item;
    return HV_FRAME_READY;
}

cbor_item_t *hv_frame_read_blocking(GInputStream *input, GString *pending)
{
    char chunk[HV_FRAME_READ_CHUNK];
    for (;;) {
        cbor_item_t *message = NULL;
        /* Tried before each read, because one read may bring several frames, and a frame already
           pending must not wait for new input. */
        switch (hv_frame_take(pending, &message)) {
        case HV_FRAME_READY:
            return message;
        case HV_FRAME_BAD:
            return NULL;
        case HV_FRAME_INCOMPLETE:
            break;
        }
        const gssize got = g_input_stream_read(input, chunk, sizeof chunk, NULL, NULL);
        if (got <= 0)
            return NULL;
        g_string_append_len(pending, chunk, got);
    }
}

gboolean hv_frame_write(GOutputStream *output, cbor_item_t *message)
{
    unsigned char *payload = NULL;
    size_t capacity = 0;
    const size_t length = cbor_serialize_alloc(message, &payload, &capacity);
    /* A length of 0 means that serializing failed. */
    if (length == 0 || length > HV_MAX_FRAME_SIZE) {
        free(payload);
        return FALSE;
    }
    const guint8 header[HV_FRAME_HEADER_SIZE] = {(guint8)(length >> 24), (guint8)(length >> 16), (guint8)(length >> 8), (guint8)length};
    GError *error = NULL;
    const gboolean sent = g_output_stream_write_all(output, header, sizeof header, NULL, NULL, &error)
        && g_output_stream_write_all(output, payload, length, NULL, NULL, &error);
    if (!sent) {
        g_debug("holvane: cannot send to the program: %s", error->message);
        g_error_free(error);
    }
    free(payload);
    return sent;
}

/* --- messages ----------------------------------------------------------------------------------- */

static void hv_frame_put(cbor_item_t *map, const char *key, cbor_item_t *value)
{
    (void)cbor_map_add(map, (struct cbor_pair){.key = cbor_move(cbor_build_string(key)), .value = cbor_move(value)});
}

cbor_item_t *hv_frame_hello(GBytes *token)
{
    gsize size = 0;
    /* Without a token the message still carries the key, with an empty byte string. */
    const guint8 *bytes = token ? g_bytes_get_data(token, &size) : NULL;
    cbor_item_t *message = cbor_new_definite_map(2);
    hv_frame_put(message, "t", cbor_build_string("hello"));
    hv_frame_put(message, "token", cbor_build_bytestring(bytes ? bytes : (const guint8 *)"", size));
    return message;
}

cbor_item_t *hv_frame_call(const char *selector, cbor_item_t *arguments, guint32 id)
{
    /* The map has a fixed size, so this number has to match the puts below. */
    cbor_item_t *message = cbor_new_definite_map(id ? 4 : 3);
    hv_frame_put(message, "t", cbor_build_string("call"));
    hv_frame_put(message, "sel", cbor_build_string(selector));
    hv_frame_put(message, "args", arguments);
    if (id)
        hv_frame_put(message, "id", cbor_build_uint32(id));
    return message;
}

gboolean hv_frame_text_is(const cbor_item_t *item, const char *text)
{
    if (!item || !cbor_isa_string(item) || !cbor_string_is_definite(item))
        return FALSE;
    const size_t length = strlen(text);
    return cbor_string_length(item) == length && memcmp(cbor_string_handle(item), text, length) == 0;
}

/* The value is borrowed from @map and goes away with it. When a key is repeated, the first one
   counts. */
cbor_item_t *hv_frame_lookup(const cbor_item_t *map, const char *key)
{
    if (!map || !cbor_isa_map(map))
        return NULL;
    const struct cbor_pair *pairs = cbor_map_handle(map);
    for (size_t i = 0; i < cbor_map_size(map); ++i) {
        if (hv_frame_text_is(pairs[i].key, key))
            return pairs[i].value;
    }
    return NULL;
}

char *hv_frame_dup_text(const cbor_item_t *item)
{
    if (!item || !cbor_isa_string(item) || !cbor_string_is_definite(item))
        return NULL;
    const char *text = (const char *)cbor_string_handle(item);
    const size_t length = cbor_string_length(item);
    /* also refuses a NUL inside the text */
    if (length > G_MAXSSIZE || !g_utf8_validate(text ? text : "", (gssize)length, NULL))
        return NULL;
    return g_strndup(text ? text : "", length);
}

cbor_item_t *hv_frame_text_array(GPtrArray *paths)
{
    cbor_item_t *array = cbor_new_definite_array(paths->len);
    for (guint i = 0; i < paths->len; ++i)
        (void)cbor_array_push(array, cbor_move(cbor_build_string(g_ptr_array_index(paths, i))));
    return array;
}
