/*
 * Keeps one asynchronous connection to the program and caches the sync roots and file statuses it
 * reports. Connecting tries the broker first, moves on to the endpoint it hands out, and falls
 * back to the classic line socket when either step fails; a lost working connection is retried by
 * a timer. Received bytes gather in one buffer, are cut into lines or frames, and update the
 * caches, after which the changed callback is told. Menus do not use this connection: they are
 * fetched over a short blocking one. The client has no locking, so its calls and callbacks belong
 * on one thread.
 */
#include "hvsocketclient.h"

#include "hvbridgeframe.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <string.h>
#include <unistd.h>

/* Stands between the paths of a multi-file request on the classic socket; a path that contains it
   cannot be sent. */
#define HV_RECORD_SEPARATOR "\x1e"
#define HV_RECONNECT_MILLISECONDS 5000
/* The program's lines are short; one longer than this ends the connection. */
#define HV_MAX_LINE_LENGTH (64 * 1024)
/* How much is read from the socket at a time. */
#define HV_READ_CHUNK 4096

/* What the connection speaks: the socket API's lines, or the bridge's frames to the broker (which
 * hands out the program's endpoint) and then to the program. */
typedef enum
{
    HV_TRANSPORT_CLASSIC,
    /* A step on the way only: no status or command can be sent while the broker is being asked. */
    HV_TRANSPORT_BROKER,
    HV_TRANSPORT_BRIDGE
} HvTransport;

/* What a reply on the bridge answers. */
typedef enum
{
    HV_REPLY_ENDPOINT,
    HV_REPLY_HANDSHAKE,
    HV_REPLY_STATUS,
    HV_REPLY_COMMAND
} HvReplyKind;

/* Remembered under the id of a sent call, because a reply carries just that id and not what was
   asked. */
typedef struct
{
    HvReplyKind kind;
    char *path; /* of a status request */
} HvPendingReply;

struct _HvSocketClient
{
    char *broker_path; /* NULL: the classic socket only */
    /* The fallback for the bridge, and also where menus are fetched while the bridge is not in
       use. */
    char *socket_path;
    HvChangedFunc changed;
    gpointer user_data;

    /* Makes the asynchronous connections; the blocking menu calls use a client of their own, which
       has a timeout. */
    GSocketClient *socket_client;
    GSocketConnection *connection;
    /* Set when connecting starts, so it already names the new transport while the connection is
       still NULL. Code that sends has to test both. */
    HvTransport transport;
    gboolean handshaken; /* the program answered the bridge's handshake */
    GString *pending; /* what was read past the last whole line or frame */
    char *endpoint_path; /* the program's endpoint, as the broker handed it out */
    /* Belongs to endpoint_path and is replaced together with it; the hello to the program carries
       it. */
    GBytes *endpoint_token;
    /* Runs on across reconnects, so a new connection does not start again with ids used on the
       previous one. */
    guint32 last_id;
    GHashTable *replies; /* id -> HvPendingReply* */
    /* Cancelled only when the client is freed. Callbacks read it as the sign that the client
       pointer is dead, so it must not be used to stop a single operation. */
    GCancellable *cancellable;
    GMainContext *context; /* the thread-default context the client was made on */
    GSource *reconnect_source;
    /* Read whenever a retry timer is made, not when it fires. */
    guint reconnect_milliseconds;

    /* Empty until the program registers its folders, and emptied again when the connection is
       dropped. */
    GPtrArray *roots;     /* char*: registered sync folder roots */
    /* Filled by answers and by pushes alike. A path missing here is unknown, not unsynced. */
    GHashTable *statuses; /* path -> status word */
    /* Keeps a file that is shown repeatedly from sending the same request again before the answer
       comes. */
    GHashTable *asked;    /* paths asked for and not answered yet */
};

/* Reconnecting and the broker's reply lead back to connecting, so these are needed ahead of their
   bodies. */
static void hv_socket_client_connect(HvSocketClient *client);
static void hv_connect_to(HvSocketClient *client, HvTransport transport, const char *path);

static void hv_pending_reply_free(HvPendingReply *reply)
{
    /* NULL for replies other than a status, which g_free accepts. */
    g_free(reply->path);
    g_free(reply);
}

void hv_menu_item_free(HvMenuItem *item)
{
    if (!item)
        return;
    g_free(item->command);
    g_free(item->text);
    g_free(item);
}

char *hv_socket_default_path(void)
{
    return g_build_filename(g_get_user_runtime_dir(), "holvane", "socket", NULL);
}

char *hv_bridge_default_broker_path(void)
{
    return g_build_filename(g_get_user_runtime_dir(), "holvane-xpc", HV_BROKER_SERVICE_NAME, NULL);
}

/* Only a folder of the user's own that nobody else may enter holds the bridge's sockets. */
static gboolean hv_bridge_folder_is_private(const char *socket_path)
{
    char *folder = g_path_get_dirname(socket_path);
    GStatBuf status;
    /* The link itself is examined, so a symbolic link to a folder is refused. With mode 0700 the
       mask leaves 0 and the folder passes; with 0750 it leaves 050 and the broker is not tried. */
    const gboolean private = g_lstat(folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == getuid()
        && (status.st_mode & 077) == 0;
    g_free(folder);
    return private;
}

/* Whether the peer of @connection runs as this user. */
static gboolean hv_peer_is_this_user(GSocketConnection *connection)
{
    GError *error = NULL;
    GCredentials *credentials = g_socket_get_credentials(g_socket_connection_get_socket(connection), &error);
    /* Without credentials the uid becomes -1, which does not match the user, so a peer that cannot
       be identified is refused. The second call runs only after the first succeeded, so @error is
       still NULL for it. */
    const uid_t uid = credentials ? g_credentials_get_unix_user(credentials, &error) : (uid_t)-1;
    if (error) {
        g_debug("holvane: cannot tell who serves the bridge: %s", error->message);
        g_error_free(error);
    }
    g_clear_object(&credentials);
    return uid == getuid();
}

static gboolean hv_path_is_below(const char *path, const char *root)
{
    const size_t length = strlen(root);
    /* The character after the prefix decides: for the root /home/u/Sync, both /home/u/Sync and
       /home/u/Sync/a are below it, while /home/u/Sync2 is not, though it starts with the same
       text. */
    return strncmp(path, root, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

static gboolean hv_path_is_sendable(const char *path)
{
    /* Line breaks would end the request early and the separator would split one path in two, so a
       path with any of them is refused, as are NULL and the empty path. */
    return path && *path && !strchr(path, '\n') && !strchr(path, '\r') && !strstr(path, HV_RECORD_SEPARATOR);
}

char *hv_join_paths(GPtrArray *paths)
{
    if (!paths || paths->len == 0)
        return NULL;
    /* All paths are checked before anything is joined: one that cannot be sent refuses the whole
       list, so a command never runs on only part of a selection. The caller frees the result. */
    for (guint i = 0; i < paths->len; ++i) {
        if (!hv_path_is_sendable(g_ptr_array_index(paths, i)))
            return NULL;
    }
    GString *joined = g_string_new(NULL);
    for (guint i = 0; i < paths->len; ++i) {
        if (i > 0)
            g_string_append(joined, HV_RECORD_SEPARATOR);
        g_string_append(joined, g_ptr_array_index(paths, i));
    }
    return g_string_free(joined, FALSE);
}

GPtrArray *hv_status_emblems(const char *status)
{
    /* Made without a free function because the names added are string literals; the caller
       releases only the array. */
    GPtrArray *emblems = g_ptr_array_new();
    if (!status)
        return emblems;
    /* The state is read from the start of the word and sharing from its end, so OK+SWM gives both
       emblem-default and emblem-shared. A word that matches nothing gives an empty array. */
    if (g_str_has_prefix(status, "OK"))
        g_ptr_array_add(emblems, "emblem-default");
    else if (g_str_has_prefix(status, "SYNC"))
        g_ptr_array_add(emblems, "emblem-synchronizing");
    else if (g_str_has_prefix(status, "ERROR"))
        g_ptr_array_add(emblems, "emblem-important");
    else if (g_str_has_prefix(status, "IGNORE"))
        g_ptr_array_add(emblems, "emblem-unreadable");
    if (g_str_has_suffix(status, "+SWM"))
        g_ptr_array_add(emblems, "emblem-shared");
    return emblems;
}

/* --- the lines ------------------------------------------------------------------------------ */

typedef enum
{
    HV_LINE_INCOMPLETE,
    HV_LINE_READY,
    HV_LINE_BAD /* too long or not UTF-8: the peer is not the program, or is broken */
} HvLineState;

/* Cuts the first whole line off @pending into @line, without its line feed. A line past
 * HV_MAX_LINE_LENGTH is refused as soon as that much arrived, so a peer cannot make the buffer
 * grow without bound. */
static HvLineState hv_take_line(GString *pending, char **line)
{
    const char *newline = memchr(pending->str, '\n', pending->len);
    /* Without a line feed the whole buffer counts as the line so far, which lets the limit below
       apply to unfinished lines too. Exactly 65536 bytes still pass. */
    const gsize length = newline ? (gsize)(newline - pending->str) : pending->len;
    if (length > HV_MAX_LINE_LENGTH)
        return HV_LINE_BAD;
    if (!newline)
        return HV_LINE_INCOMPLETE;
    /* also refuses a NUL inside the line */
    if (!g_utf8_validate(pending->str, (gssize)length, NULL))
        return HV_LINE_BAD;
    *line = g_strndup(pending->str, length);
    /* One more than the length, to remove the line feed as well; what follows it stays for the
       next call. */
    g_string_erase(pending, 0, (gssize)length + 1);
    return HV_LINE_READY;
}

/* The next line from the blocking @input, or NULL at its end, on an error or on a bad line. */
static char *hv_read_line_blocking(GInputStream *input, GString *pending)
{
    char chunk[HV_READ_CHUNK];
    for (;;) {
        char *line = NULL;
        /* Buffered lines are handed out before reading again: one read may bring several, and
           waiting for more input first could block although a line is ready. */
        switch (hv_take_line(pending, &line)) {
        case HV_LINE_READY:
            return line;
        case HV_LINE_BAD:
            return NULL;
        case HV_LINE_INCOMPLETE:
            break;
        }
        const gssize got = g_input_stream_read(input, chunk, sizeof chunk, NULL, NULL);
        /* A part of a line left in the buffer at the end of the stream is not returned. */
        if (got <= 0)
            return NULL;
        g_string_append_len(pending, chunk, got);
    }
}

static void hv_notify(HvSocketClient *client, const char *path)
{
    if (client->changed)
        client->changed(path, client->user_data);
}

/* Forgets the statuses below @root; each is asked again when it is shown next. */
static void hv_forget_below(HvSocketClient *client, const char *root)
{
    /* The paths are copied and reported only after the walk. Removing an entry frees its key, and
       the callback may come back into the client, while a hash table must not be changed by others
       during an iteration. */
    GPtrArray *forgotten = g_ptr_array_new_with_free_func(g_free);
    GHashTableIter iter;
    gpointer key;
    g_hash_table_iter_init(&iter, client->statuses);
    while (g_hash_table_iter_next(&iter, &key, NULL)) {
        if (hv_path_is_below(key, root)) {
            g_ptr_array_add(forgotten, g_strdup(key));
            g_hash_table_iter_remove(&iter);
        }
    }
    for (guint i = 0; i < forgotten->len; ++i)
        hv_notify(client, g_ptr_array_index(forgotten, i));
    g_ptr_array_unref(forgotten);
}

static void hv_register_root(HvSocketClient *client, const char *path)
{
    guint index;
    /* Registering the same root twice keeps one entry, so a single unregistering is enough to
       remove it. */
    if (!g_ptr_array_find_with_equal_func(client->roots, path, g_str_equal, &index))
        g_ptr_array_add(client->roots, g_strdup(path));
    hv_notify(client, path);
}

static void hv_unregister_root(HvSocketClient *client, const char *path)
{
    guint index;
    /* The root leaves the list before anyone is told, so a callback that asks again already sees
       its files as outside the sync folder. */
    if (g_ptr_array_find_with_equal_func(client->roots, path, g_str_equal, &index))
        g_ptr_array_remove_index(client->roots, index);
    hv_forget_below(client, path);
    hv_notify(client, path);
}

static void hv_set_status(HvSocketClient *client, const char *word, const char *path)
{
    /* Stored and taken off the asked list before the callback runs, because the callback may read
       the status straight away. The table owns copies, so both arguments stay the caller's. */
    g_hash_table_replace(client->statuses, g_strdup(path), g_strdup(word));
    g_hash_table_remove(client->asked, path);
    hv_notify(client, path);
}

/* Applies one line of the classic protocol, given without its line feed. Lines with other prefixes
   are ignored and do not count as an error, unlike unknown messages on the bridge. */
void hv_socket_client_handle_line(HvSocketClient *client, const char *line)
{
    const char *path;
    if ((path = g_str_has_prefix(line, "REGISTER_PATH:") ? line + strlen("REGISTER_PATH:") : NULL)) {
        hv_register_root(client, path);
    } else if ((path = g_str_has_prefix(line, "UNREGISTER_PATH:") ? line + strlen("UNREGISTER_PATH:") : NULL)) {
        hv_unregister_root(client, path);
    } else if ((path = g_str_has_prefix(line, "UPDATE_VIEW:") ? line + strlen("UPDATE_VIEW:") : NULL)) {
        hv_forget_below(client, path);
    } else if (g_str_has_prefix(line, "STATUS:")) {
        /* "STATUS:" word ":" path; the path may hold ":" itself */
        const char *word = line + strlen("STATUS:");
        /* The first colon ends the word: STATUS:SYNC:/home/u/a:b gives SYNC and the path
           /home/u/a:b. */
        const char *colon = strchr(word, ':');
        /* A line without a second colon or with an empty path is dropped. */
        if (!colon || colon[1] == '\0')
            return;
        char *status = g_strndup(word, (gsize)(colon - word));
        hv_set_status(client, status, colon + 1);
        g_free(status);
    }
}

/* --- the bridge's messages ---------------------------------------------------------------------- */

/* The texts of @arguments when it is an array of @count texts; NULL otherwise. */
static GPtrArray *hv_text_arguments(const cbor_item_t *arguments, size_t count)
{
    /* The number has to match exactly, so callers can index the result without checking its length
       again. */
    if (!arguments || !cbor_isa_array(arguments) || cbor_array_size(arguments) != count)
        return NULL;
    GPtrArray *texts = g_ptr_array_new_with_free_func(g_free);
    for (size_t i = 0; i < count; ++i) {
        char *text = hv_frame_dup_text(cbor_array_handle(arguments)[i]);
        /* One argument that is not proper text discards those copied so far; the caller gets all
           texts or none. */
        if (!text) {
            g_ptr_array_unref(texts);
            return NULL;
        }
        g_ptr_array_add(texts, text);
    }
    return texts;
}

/* A push of the program (the extension's protocol: one-way messages of texts only); FALSE when it
 * does not fit that protocol. */
static gboolean hv_handle_push(HvSocketClient *client, const cbor_item_t *message)
{
    /* The branches below go by the row number, so the first four rows must keep their places. The
       remaining rows are checked for their shape and then ignored, which keeps the connection
       alive when the program sends them. */
    static const struct
    {
        const char *selector;
        size_t arguments;
    } pushes[] = {
        {"registerPath:", 1},
        {"unregisterPath:", 1},
        {"updateViewAtPath:", 1},
        {"setStatusResult:forPath:", 2},
        /* texts and menus are asked for; these are not used */
        {"setLocalizedString:forKey:", 2},
        {"resetMenuItems", 0},
        {"addMenuItemWithCommand:flags:text:", 3},
        {"menuItemsComplete", 0},
    };
    if (hv_frame_lookup(message, "id"))
        return FALSE; /* none of them has a reply */
    const cbor_item_t *selector = hv_frame_lookup(message, "sel");
    for (guint i = 0; i < G_N_ELEMENTS(pushes); ++i) {
        if (!hv_frame_text_is(selector, pushes[i].selector))
            continue;
        /* A known selector with the wrong number or kind of arguments is refused and not matched
           against later rows. */
        GPtrArray *texts = hv_text_arguments(hv_frame_lookup(message, "args"), pushes[i].arguments);
        if (!texts)
            return FALSE;
        if (i == 0)
            hv_register_root(client, g_ptr_array_index(texts, 0));
        else if (i == 1)
            hv_unregister_root(client, g_ptr_array_index(texts, 0));
        else if (i == 2)
            hv_forget_below(client, g_ptr_array_index(texts, 0));
        else if (i == 3)
            hv_set_status(client, g_ptr_array_index(texts, 0), g_ptr_array_index(texts, 1));
        g_ptr_array_unref(texts);
        return TRUE;
    }
    return FALSE;
}

/* The id of a reply frame, or 0. */
static guint32 hv_reply_id(const cbor_item_t *message)
{
    const cbor_item_t *id = hv_frame_lookup(message, "id");
    if (!hv_frame_text_is(hv_frame_lookup(message, "t"), "reply") || !id || !cbor_isa_uint(id) || cbor_get_int(id) > G_MAXUINT32)
        return 0;
    return (guint32)cbor_get_int(id);
}

/* Argument @index of the reply @message, when its arguments are an array of @count. */
static const cbor_item_t *hv_reply_argument(const cbor_item_t *message, size_t count, size_t index)
{
    const cbor_item_t *arguments = hv_frame_lookup(message, "args");
    if (!arguments || !cbor_isa_array(arguments) || cbor_array_size(arguments) != count)
        return NULL;
    /* Borrowed from @message, so it must not be used after the message is released. */
    return cbor_array_handle(arguments)[index];
}

static gboolean hv_is_null(const cbor_item_t *item)
{
    /* Tells a CBOR null that was sent from an argument that is missing, which is a NULL pointer
       here. */
    return item && cbor_is_null(item);
}

/* The endpoint {"path": text, "token": bytes} the broker handed out. */
static gboolean hv_take_endpoint(HvSocketClient *client, const cbor_item_t *endpoint)
{
    const cbor_item_t *token = hv_frame_lookup(endpoint, "token");
    char *path = hv_frame_dup_text(hv_frame_lookup(endpoint, "path"));
    /* Everything is checked before the stored endpoint is touched, so a malformed answer does not
       leave a new path with an old token. The token may be empty but must be in one piece, as its
       bytes are copied from a single block. */
    if (!path || !*path || !token || !cbor_isa_bytestring(token) || !cbor_bytestring_is_definite(token)) {
        g_free(path);
        return FALSE;
    }
    g_free(client->endpoint_path);
    client->endpoint_path = path;
    g_clear_pointer(&client->endpoint_token, g_bytes_unref);
    client->endpoint_token = g_bytes_new(cbor_bytestring_handle(token), cbor_bytestring_length(token));
    return TRUE;
}

static guint32 hv_next_id(HvSocketClient *client)
{
    /* After 4294967295 the counter wraps to 0, which would mean a call without a reply, so it
       moves on to 1. */
    if (++client->last_id == 0)
        ++client->last_id;
    return client->last_id;
}

/* Sends @selector with @arguments (taken), expecting a reply of @kind; @path goes with a status
 * request. */
static gboolean hv_send_call(HvSocketClient *client, const char *selector, cbor_item_t *arguments, HvReplyKind kind, const char *path)
{
    const guint32 id = hv_next_id(client);
    /* The message takes over @arguments before the connection is tested, so releasing the message
       frees them on every outcome. */
    cbor_item_t *message = hv_frame_call(selector, arguments, id);
    const gboolean sent = client->connection
        && hv_frame_write(g_io_stream_get_output_stream(G_IO_STREAM(client->connection)), message);
    cbor_decref(&message);
    /* Remembered only after a successful write, so a failed call leaves no entry behind. The
       answer cannot slip in before this, since the client reads it in a later main loop callback. */
    if (sent) {
        HvPendingReply *reply = g_new0(HvPendingReply, 1);
        reply->kind = kind;
        reply->path = g_strdup(path);
        g_hash_table_insert(client->replies, GUINT_TO_POINTER(id), reply);
    }
    return sent;
}

static void hv_start_bridge(HvSocketClient *client);
static void hv_fall_back(HvSocketClient *client);

/* One frame from the broker or the program; FALSE when it does not fit their protocols. */
static gboolean hv_handle_frame(HvSocketClient *client, const cbor_item_t *message)
{
    /* Pushes are accepted from the program only; one from the broker breaks its protocol. */
    if (hv_frame_text_is(hv_frame_lookup(message, "t"), "call"))
        return client->transport == HV_TRANSPORT_BRIDGE && hv_handle_push(client, message);
    const guint32 id = hv_reply_id(message);
    HvPendingReply *reply = id ? g_hash_table_lookup(client->replies, GUINT_TO_POINTER(id)) : NULL;
    /* A reply to nothing that is outstanding, or a second reply to the same id, counts as a
       protocol error. */
    if (!reply)
        return FALSE;
    gboolean fits = TRUE;
    switch (reply->kind) {
    case HV_REPLY_ENDPOINT: {
        /* endpoint (or null), generation */
        const cbor_item_t *endpoint = hv_reply_argument(message, 2, 0);
        const cbor_item_t *generation = hv_reply_argument(message, 2, 1);
        /* Null is a valid answer meaning that the program has no endpoint; a missing endpoint is
           not. */
        fits = generation && cbor_isa_uint(generation) && (hv_is_null(endpoint) || hv_take_endpoint(client, endpoint));
        if (fits && hv_is_null(endpoint)) {
            g_debug("holvane: the broker holds no endpoint of the program");
            /* A path from an earlier round may still be set, and the step below would take it for
               a fresh one. */
            g_clear_pointer(&client->endpoint_path, g_free);
        }
        break;
    }
    case HV_REPLY_HANDSHAKE:
        fits = hv_frame_lookup(message, "args") && cbor_isa_array(hv_frame_lookup(message, "args"))
            && cbor_array_size(hv_frame_lookup(message, "args")) == 0;
        /* From here on a failure leads to a later retry and no longer to the classic socket. */
        client->handshaken = fits;
        break;
    case HV_REPLY_STATUS: {
        /* status (or null), error (or null) */
        const cbor_item_t *word = hv_reply_argument(message, 2, 0);
        char *status = hv_frame_dup_text(word);
        /* Both arguments have to be present, even where they are null. */
        fits = (status || hv_is_null(word)) && hv_reply_argument(message, 2, 1);
        /* A word with a line break still fits the protocol but is not stored. The path comes off
           the asked list either way, or its status could not be asked for again. */
        if (status && !strpbrk(status, "\n\r"))
            hv_set_status(client, status, reply->path);
        else
            g_hash_table_remove(client->asked, reply->path); /* asked again when shown again */
        g_free(status);
        break;
    }
    case HV_REPLY_COMMAND: {
        const cbor_item_t *error = hv_reply_argument(message, 1, 0);
        fits = error != NULL;
        if (error && !hv_is_null(error))
            g_debug("holvane: the program did not run a menu command");
        break;
    }
    }
    /* Copied because removing the entry frees @reply. */
    const HvReplyKind kind = reply->kind;
    g_hash_table_remove(client->replies, GUINT_TO_POINTER(id));
    /* Comes last because both calls close the connection to the broker and clear the table of
       replies. */
    if (fits && kind == HV_REPLY_ENDPOINT) {
        /* done with the broker: on to the program, or back to the classic socket */
        if (client->endpoint_path)
            hv_start_bridge(client);
        else
            hv_fall_back(client);
    }
    return fits;
}

/* --- the connection ------------------------------------------------------------------------- */

static void hv_read_more(HvSocketClient *client);

/* What an asynchronous call hands its callback: the client, unless it was freed meanwhile. */
typedef struct
{
    HvSocketClient *client;
    /* A reference of its own, since the client may be freed before the callback runs and this is
       what tells so. */
    GCancellable *cancellable;
} HvCallbackData;

static HvCallbackData *hv_callback_data_new(HvSocketClient *client)
{
    HvCallbackData *data = g_new0(HvCallbackData, 1);
    data->client = client;
    data->cancellable = g_object_ref(client->cancellable);
    return data;
}

/* The client, or NULL when it was freed; frees @data. */
static HvSocketClient *hv_callback_data_take(HvCallbackData *data)
{
    /* The cancellable is tested before the client pointer is used for anything, because that
       pointer may be dangling. Each callback calls this exactly once, even when it has nothing
       else to do. */
    HvSocketClient *client = g_cancellable_is_cancelled(data->cancellable) ? NULL : data->client;
    g_object_unref(data->cancellable);
    g_free(data);
    return client;
}

static gboolean hv_reconnect_cb(gpointer data)
{
    HvSocketClient *client = data;
    /* The field is cleared before connecting, so a failure can set up the next timer; the main
       loop drops the running source on return. */
    g_clear_pointer(&client->reconnect_source, g_source_unref);
    hv_socket_client_connect(client);
    return G_SOURCE_REMOVE;
}

static void hv_cancel_reconnect(HvSocketClient *client)
{
    if (!client->reconnect_source)
        return;
    /* Destroying detaches the source from its context, and only then is the client's reference
       dropped. */
    g_source_destroy(client->reconnect_source);
    g_clear_pointer(&client->reconnect_source, g_source_unref);
}

/* Closes the connection; nothing of it is read any more. */
static void hv_close(HvSocketClient *client)
{
    /* Left-over bytes must not run into the first message of the next connection, and replies to
       the old one will not come any more. */
    g_string_truncate(client->pending, 0);
    g_hash_table_remove_all(client->replies);
    if (client->connection)
        g_io_stream_close(G_IO_STREAM(client->connection), NULL, NULL);
    /* With the field NULL, a read that was still under way finds in its callback that its stream
       is no longer the current one, and stops. */
    g_clear_object(&client->connection);
}

static void hv_disconnect(HvSocketClient *client, gboolean retry)
{
    hv_close(client);
    /* What was known came from the program that went away. */
    g_ptr_array_set_size(client->roots, 0);
    g_hash_table_remove_all(client->statuses);
    g_hash_table_remove_all(client->asked);
    /* A timer that is already waiting is kept, so there is one retry at a time. Freeing the client
       passes FALSE, as nothing may fire afterwards. */
    if (retry && !client->reconnect_source) {
        /* on the client's own context, where its callbacks run */
        client->reconnect_source = g_timeout_source_new(client->reconnect_milliseconds);
        g_source_set_callback(client->reconnect_source, hv_reconnect_cb, client, NULL);
        g_source_attach(client->reconnect_source, client->context);
    }
}

/* The broker does not answer or holds no endpoint: the program's classic socket. */
static void hv_fall_back(HvSocketClient *client)
{
    /* Only the connection is closed, not the caches; those are cleared by hv_disconnect. */
    hv_close(client);
    hv_connect_to(client, HV_TRANSPORT_CLASSIC, client->socket_path);
}

/* On to the endpoint the broker handed out. */
static void hv_start_bridge(HvSocketClient *client)
{
    hv_close(client);
    hv_connect_to(client, HV_TRANSPORT_BRIDGE, client->endpoint_path);
}

/* The connection failed or spoke out of turn: while asking the broker, or before the program took
 * the bridge's handshake, the classic socket is next; else the program is tried again later. */
static void hv_connection_failed(HvSocketClient *client)
{
    /* While the handshake is unanswered the bridge may simply not work here, so the classic socket
       gets its chance. After it the bridge is known to work, and going through the broker again
       fetches a fresh endpoint. */
    if (client->transport == HV_TRANSPORT_BROKER || (client->transport == HV_TRANSPORT_BRIDGE && !client->handshaken))
        hv_fall_back(client);
    else
        hv_disconnect(client, TRUE);
}

/* Hands on what @client->pending holds; FALSE when the connection was dropped or replaced. */
static gboolean hv_consume_pending(HvSocketClient *client)
{
    /* Kept to notice below that handling a message replaced the connection. By then the field is
       NULL, because connecting anew finishes only in a later callback. */
    GSocketConnection *connection = client->connection;
    for (;;) {
        if (client->transport == HV_TRANSPORT_CLASSIC) {
            char *line = NULL;
            switch (hv_take_line(client->pending, &line)) {
            case HV_LINE_READY:
                hv_socket_client_handle_line(client, line);
                g_free(line);
                /* Continues the outer loop, as one chunk may hold many lines. */
                continue;
            case HV_LINE_BAD:
                g_debug("holvane: the socket API sent an overlong or malformed line");
                hv_connection_failed(client);
                return FALSE;
            case HV_LINE_INCOMPLETE:
                return TRUE;
            }
        } else {
            cbor_item_t *message = NULL;
            switch (hv_frame_take(client->pending, &message)) {
            case HV_FRAME_READY: {
                const gboolean fits = hv_handle_frame(client, message);
                /* Released before acting on the result; what was needed from the message has been
                   copied by now. */
                cbor_decref(&message);
                if (!fits) {
                    g_debug("holvane: the bridge sent a message outside its protocol");
                    hv_connection_failed(client);
                    return FALSE;
                }
                /* The buffer was emptied along with the old connection, and the next read is
                   started once the new one is up. Returning TRUE would make the caller read from a
                   connection that is not there. */
                if (client->connection != connection)
                    return FALSE; /* moved on from the broker */
                continue;
            }
            case HV_FRAME_BAD:
                g_debug("holvane: the bridge sent an overlong or malformed frame");
                hv_connection_failed(client);
                return FALSE;
            case HV_FRAME_INCOMPLETE:
                return TRUE;
            }
        }
    }
}

static void hv_chunk_read_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    GError *error = NULL;
    /* The finish call and the release of the callback data come before any test, so nothing leaks
       when the client is gone. */
    GBytes *chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    HvSocketClient *client = hv_callback_data_take(data);
    /* Closing a connection does not withdraw its read, so the callback can arrive when another
       connection, or none, is in place. Comparing the streams keeps such late bytes out of the new
       buffer. */
    if (!client || !client->connection || G_INPUT_STREAM(source) != g_io_stream_get_input_stream(G_IO_STREAM(client->connection))) {
        g_clear_error(&error);
        g_clear_pointer(&chunk, g_bytes_unref);
        return; /* the client or this connection is gone */
    }
    /* An empty chunk without an error is the regular end of the stream, handled like a loss. */
    if (!chunk || g_bytes_get_size(chunk) == 0) {
        if (error)
            g_debug("holvane: connection to the program lost: %s", error->message);
        g_clear_error(&error);
        g_clear_pointer(&chunk, g_bytes_unref);
        hv_connection_failed(client);
        return;
    }
    gsize size = 0;
    const char *bytes = g_bytes_get_data(chunk, &size);
    g_string_append_len(client->pending, bytes, (gssize)size);
    g_bytes_unref(chunk);
    /* Reading goes on only while the same connection is in place; otherwise the next step has been
       arranged already. */
    if (hv_consume_pending(client))
        hv_read_more(client);
}

/* Needs a connection. One read is under way at a time: the callback starts the next after using up
   what came, so chunks are added in order. */
static void hv_read_more(HvSocketClient *client)
{
    GInputStream *input = g_io_stream_get_input_stream(G_IO_STREAM(client->connection));
    g_input_stream_read_bytes_async(input, HV_READ_CHUNK, G_PRIORITY_DEFAULT, client->cancellable, hv_chunk_read_cb,
                                    hv_callback_data_new(client));
}

static void hv_connected_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    GError *error = NULL;
    GSocketConnection *connection = g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
    HvSocketClient *client = hv_callback_data_take(data);
    /* The connection may have succeeded just as the client was freed; it is dropped here, since
       nobody else would own it. */
    if (!client) {
        g_clear_error(&error);
        g_clear_object(&connection);
        return;
    }
    if (!connection) {
        g_debug("holvane: cannot reach the program: %s", error->message);
        g_error_free(error);
        /* no broker, or a stale endpoint: the classic socket is next */
        if (client->transport == HV_TRANSPORT_CLASSIC)
            hv_disconnect(client, TRUE);
        else
            hv_fall_back(client);
        return;
    }
    client->connection = connection;
    if (client->transport != HV_TRANSPORT_CLASSIC) {
        /* Done before anything is written, because the hello to the program carries the token. */
        if (!hv_peer_is_this_user(connection)) {
            g_warning("holvane: refused a bridge peer of another user");
            hv_fall_back(client);
            return;
        }
        const gboolean toBroker = client->transport == HV_TRANSPORT_BROKER;
        cbor_item_t *hello = hv_frame_hello(toBroker ? NULL : client->endpoint_token);
        /* The hello has to be the first message, and the call follows without waiting for an
           answer to it. If either write fails, the handshake is still open and the classic socket
           is next. */
        const gboolean sent = hv_frame_write(g_io_stream_get_output_stream(G_IO_STREAM(connection)), hello)
            && (toBroker ? hv_send_call(client, "fetchAppEndpointWithReply:", cbor_new_definite_array(0), HV_REPLY_ENDPOINT, NULL)
                         : hv_send_call(client, "performHandshakeWithReply:", cbor_new_definite_array(0), HV_REPLY_HANDSHAKE, NULL));
        cbor_decref(&hello);
        if (!sent) {
            hv_connection_failed(client);
            return;
        }
    }
    /* The classic socket needs no greeting: the client just listens. */
    hv_read_more(client);
}

static void hv_connect_to(HvSocketClient *client, HvTransport transport, const char *path)
{
    /* The callback reads the transport to know whom it reached, so it is set before connecting
       starts. Callers make sure that no connection is open. */
    client->transport = transport;
    client->handshaken = FALSE;
    GSocketAddress *address = g_unix_socket_address_new(path);
    g_socket_client_connect_async(client->socket_client, G_SOCKET_CONNECTABLE(address), client->cancellable, hv_connected_cb,
                                  hv_callback_data_new(client));
    g_object_unref(address);
}

/* The broker first, as long as its folder is the user's own; the classic socket without it. */
static void hv_socket_client_connect(HvSocketClient *client)
{
    /* Tested on each round, so a broker folder that appears later is picked up at the next
       reconnect. */
    if (client->broker_path && hv_bridge_folder_is_private(client->broker_path))
        hv_connect_to(client, HV_TRANSPORT_BROKER, client->broker_path);
    else
        hv_connect_to(client, HV_TRANSPORT_CLASSIC, client->socket_path);
}

/* Returns before any connection exists; failures show up only in debug output and in further
   attempts. Both paths are copied, while @user_data has to stay valid until the client is freed. */
HvSocketClient *hv_socket_client_new(const char *broker_path, const char *socket_path, HvChangedFunc changed, gpointer user_data)
{
    HvSocketClient *client = g_new0(HvSocketClient, 1);
    client->broker_path = g_strdup(broker_path);
    client->socket_path = g_strdup(socket_path);
    client->changed = changed;
    client->user_data = user_data;
    client->socket_client = g_socket_client_new();
    client->cancellable = g_cancellable_new();
    client->context = g_main_context_ref_thread_default();
    client->reconnect_milliseconds = HV_RECONNECT_MILLISECONDS;
    client->pending = g_string_new(NULL);
    client->replies = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, (GDestroyNotify)hv_pending_reply_free);
    client->roots = g_ptr_array_new_with_free_func(g_free);
    client->statuses = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    client->asked = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    /* Comes last, as connecting uses the fields set above. */
    hv_socket_client_connect(client);
    return client;
}

void hv_socket_client_free(HvSocketClient *client)
{
    if (!client)
        return;
    /* Cancelling comes first: callbacks that are still due then find the client gone. The fields
       are released only after hv_disconnect, which still uses the buffer, the tables and the
       connection. */
    g_cancellable_cancel(client->cancellable);
    hv_cancel_reconnect(client);
    hv_disconnect(client, FALSE);
    g_string_free(client->pending, TRUE);
    g_main_context_unref(client->context);
    g_object_unref(client->cancellable);
    g_object_unref(client->socket_client);
    g_hash_table_unref(client->replies);
    g_ptr_array_unref(client->roots);
    g_hash_table_unref(client->statuses);
    g_hash_table_unref(client->asked);
    g_free(client->endpoint_path);
    g_clear_pointer(&client->endpoint_token, g_bytes_unref);
    g_free(client->broker_path);
    g_free(client->socket_path);
    g_free(client);
}

/* Takes effect with the next timer; one that is already waiting keeps its old interval. */
void hv_socket_client_set_reconnect_interval(HvSocketClient *client, guint milliseconds)
{
    client->reconnect_milliseconds = milliseconds;
}

gboolean hv_socket_client_is_connected(HvSocketClient *client)
{
    /* A connection to the broker does not count, as the program is not reached by it. A bridge
       connection counts even before its handshake is answered. */
    return client->connection != NULL && client->transport != HV_TRANSPORT_BROKER;
}

gboolean hv_socket_client_in_sync_folder(HvSocketClient *client, const char *path)
{
    /* False for every path while no root is registered, so nothing gets a badge until the program
       has announced its folders. */
    for (guint i = 0; i < client->roots->len; ++i) {
        if (hv_path_is_below(path, g_ptr_array_index(client->roots, i)))
            return TRUE;
    }
    return FALSE;
}

static gboolean hv_send_line(HvSocketClient *client, const char *line)
{
    /* On the bridge or the broker's connection a bare line would be read as part of a frame, so it
       is refused there. The line itself must not contain a line feed. */
    if (!client->connection || client->transport != HV_TRANSPORT_CLASSIC)
        return FALSE;
    GOutputStream *output = g_io_stream_get_output_stream(G_IO_STREAM(client->connection));
    char *terminated = g_strconcat(line, "\n", NULL);
    GError *error = NULL;
    /* Written synchronously, so a peer that does not read can hold up the caller. */
    const gboolean sent = g_output_stream_write_all(output, terminated, strlen(terminated), NULL, NULL, &error);
    if (!sent) {
        g_debug("holvane: cannot send to the socket API: %s", error->message);
        g_error_free(error);
    }
    g_free(terminated);
    return sent;
}

/* Asks for the status of @path on the connection's transport. */
static gboolean hv_ask_status(HvSocketClient *client, const char *path)
{
    if (client->transport == HV_TRANSPORT_BRIDGE) {
        cbor_item_t *arguments = cbor_new_definite_array(1);
        (void)cbor_array_push(arguments, cbor_move(cbor_build_string(path)));
        /* The bridge has separate calls for folders and files; the classic request below is the
           same for both. */
        const char *selector = g_file_test(path, G_FILE_TEST_IS_DIR) ? "retrieveFolderStatusForPath:completionHandler:"
                                                                     : "retrieveFileStatusForPath:completionHandler:";
        return hv_send_call(client, selector, arguments, HV_REPLY_STATUS, path);
    }
    char *line = g_strconcat("RETRIEVE_FILE_STATUS:", path, NULL);
    /* While the broker is being asked this fails too, and the path is not marked as asked. */
    const gboolean sent = hv_send_line(client, line);
    g_free(line);
    return sent;
}

/* Does not wait: an unknown status returns NULL and the answer comes through the changed callback.
   The returned word belongs to the table and is valid only until the status is replaced or
   forgotten. */
const char *hv_socket_client_status(HvSocketClient *client, const char *path)
{
    const char *status = g_hash_table_lookup(client->statuses, path);
    /* A path that cannot be sent simply stays unknown, and one asked for already is not asked
       again. */
    if (status || !hv_path_is_sendable(path) || g_hash_table_contains(client->asked, path))
        return status;
    /* Marked only when the request went out, so a path shown during a connection gap is asked for
       the next time it is shown. */
    if (hv_ask_status(client, path))
        g_hash_table_add(client->asked, g_strdup(path));
    return NULL;
}

gboolean hv_socket_client_send_command(HvSocketClient *client, const char *command, GPtrArray *paths)
{
    char *joined = hv_join_paths(paths);
    /* A colon in the command would shift the start of the paths on a classic line, and a line
       break would start a second request. The bridge applies the same rule, though it sends the
       texts separately. */
    if (!joined || !command || strpbrk(command, ":\n\r")) {
        g_free(joined);
        return FALSE;
    }
    gboolean sent;
    if (client->transport == HV_TRANSPORT_BRIDGE) {
        /* The bridge gets the paths as an array, so the joined text served only as a check here. */
        cbor_item_t *arguments = cbor_new_definite_array(2);
        (void)cbor_array_push(arguments, cbor_move(cbor_build_string(command)));
        (void)cbor_array_push(arguments, cbor_move(hv_frame_text_array(paths)));
        sent = hv_send_call(client, "executeMenuCommand:forPaths:completionHandler:", arguments, HV_REPLY_COMMAND, NULL);
    } else {
        char *line = g_strconcat(command, ":", joined, NULL);
        sent = hv_send_line(client, line);
        g_free(line);
    }
    g_free(joined);
    /* TRUE means that the command was written, not that the program ran it. */
    return sent;
}

/* --- the menu --------------------------------------------------------------------------------- */

/* "MENU_ITEM:" command ":" flags ":" text, the text running to the end of the line. */
static HvMenuItem *hv_parse_menu_item(const char *line)
{
    /* The caller has checked the prefix. MENU_ITEM:SHARE:d:Share: link gives the command SHARE,
       the flags d and the text "Share: link", since only the first two colons after the prefix
       divide. */
    const char *command = line + strlen("MENU_ITEM:");
    const char *flags = strchr(command, ':');
    if (!flags)
        return NULL;
    const char *text = strchr(flags + 1, ':');
    if (!text)
        return NULL;
    HvMenuItem *item = g_new0(HvMenuItem, 1);
    item->command = g_strndup(command, (gsize)(flags - command));
    /* Only the flags are searched, so a letter d in the text does not disable the entry. Empty
       flags mean enabled. */
    item->enabled = memchr(flags + 1, 'd', (size_t)(text - flags - 1)) == NULL;
    item->text = g_strdup(text + 1);
    return item;
}

/* A connection to @path whose connecting, reading and writing each wait at most @timeout_seconds. */
static GSocketConnection *hv_connect_blocking(const char *path, guint timeout_seconds)
{
    GSocketClient *socket_client = g_socket_client_new();
    /* The connection made by this client takes over the timeout, which is why it has to be set
       before connecting. */
    g_socket_client_set_timeout(socket_client, timeout_seconds);
    GSocketAddress *address = g_unix_socket_address_new(path);
    GSocketConnection *connection = g_socket_client_connect(socket_client, G_SOCKET_CONNECTABLE(address), NULL, NULL);
    g_object_unref(address);
    g_object_unref(socket_client);
    return connection;
}

/* Fetches the menu on a connection made just for this, so it works without an HvSocketClient.
   *title must be NULL or an allocated string, as it is freed when replaced; it can be set even
   when NULL is returned, so the caller frees it in both cases. */
GPtrArray *hv_socket_menu_items(const char *socket_path, GPtrArray *paths, guint timeout_seconds, char **title)
{
    char *joined = hv_join_paths(paths);
    if (!joined)
        return NULL;

    GSocketConnection *connection = hv_connect_blocking(socket_path, timeout_seconds);
    if (!connection) {
        g_free(joined);
        return NULL;
    }

    /* Both requests go out in one write, so the title and the menu can be read in one pass. */
    char *request = g_strconcat("GET_STRINGS:CONTEXT_MENU_TITLE\nGET_MENU_ITEMS:", joined, "\n", NULL);
    g_free(joined);
    GOutputStream *output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    const gboolean sent = g_output_stream_write_all(output, request, strlen(request), NULL, NULL, NULL);
    g_free(request);

    /* Stays NULL until the end marker is seen: a menu cut off by a timeout or a lost connection is
       dropped as a whole. An empty but complete menu gives an empty array. */
    GPtrArray *items = NULL;
    if (sent) {
        GInputStream *input = g_io_stream_get_input_stream(G_IO_STREAM(connection));
        GString *pending = g_string_new(NULL);
        GPtrArray *collected = g_ptr_array_new_with_free_func((GDestroyNotify)hv_menu_item_free);
        gboolean in_menu = FALSE;
        char *line;
        /* Lines that match nothing below are skipped, such as folder registrations the program may
           send to this connection as well. */
        while ((line = hv_read_line_blocking(input, pending))) {
            if (title && g_str_has_prefix(line, "STRING:CONTEXT_MENU_TITLE:")) {
                g_free(*title);
                *title = g_strdup(line + strlen("STRING:CONTEXT_MENU_TITLE:"));
            } else if (strcmp(line, "GET_MENU_ITEMS:BEGIN") == 0) {
                in_menu = TRUE;
            } else if (strcmp(line, "GET_MENU_ITEMS:END") == 0) {
                g_free(line);
                /* Taking the array out leaves NULL behind, so the cleanup after the loop does not
                   release the result. */
                items = g_steal_pointer(&collected);
                break;
            } else if (in_menu && g_str_has_prefix(line, "MENU_ITEM:")) {
                HvMenuItem *item = hv_parse_menu_item(line);
                /* An entry without both colons is left out, and the rest of the menu is kept. */
                if (item)
                    g_ptr_array_add(collected, item);
            }
            g_free(line);
        }
        if (collected)
            g_ptr_array_unref(collected);
        g_string_free(pending, TRUE);
    }
    g_io_stream_close(G_IO_STREAM(connection), NULL, NULL);
    g_object_unref(connection);
    return items;
}

/* A menu entry of the bridge: {"command", "flags", "text"}, all texts. */
static HvMenuItem *hv_bridge_menu_item(const cbor_item_t *entry)
{
    char *command = hv_frame_dup_text(hv_frame_lookup(entry, "command"));
    char *flags = hv_frame_dup_text(hv_frame_lookup(entry, "flags"));
    char *text = hv_frame_dup_text(hv_frame_lookup(entry, "text"));
    HvMenuItem *item = NULL;
    /* The command must be one that hv_socket_client_send_command would accept; otherwise the entry
       could be shown but not run. */
    if (command && flags && text && !strpbrk(command, ":\n\r")) {
        item = g_new0(HvMenuItem, 1);
        /* What moves into the item leaves NULL behind, so the frees below touch only what was not
           used. */
        item->command = g_steal_pointer(&command);
        item->enabled = strchr(flags, 'd') == NULL;
        item->text = g_steal_pointer(&text);
    }
    g_free(command);
    g_free(flags);
    g_free(text);
    return item;
}

/* The menu through the bridge, on a connection of its own to the program's endpoint. */
static GPtrArray *hv_bridge_menu_items(const char *endpoint_path, GBytes *token, GPtrArray *paths, guint timeout_seconds, char **title)
{
    /* Fixed numbers are enough because this connection carries just these two calls; the client's
       own counter and reply table are not involved. */
    enum { STRINGS_ID = 1, MENU_ID = 2 };
    GSocketConnection *connection = hv_connect_blocking(endpoint_path, timeout_seconds);
    if (!connection)
        return NULL;
    GPtrArray *items = NULL;
    /* The same test as on the lasting connection, again ahead of the hello with its token. */
    if (hv_peer_is_this_user(connection)) {
        GOutputStream *output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        cbor_item_t *messages[3] = {hv_frame_hello(token), hv_frame_call("getLocalizedStringsWithCompletionHandler:", cbor_new_definite_array(0), STRINGS_ID),
                                    hv_frame_call("getMenuItemsForPaths:completionHandler:", cbor_new_definite_array(1), MENU_ID)};
        (void)cbor_array_push(hv_frame_lookup(messages[2], "args"), cbor_move(hv_frame_text_array(paths)));
        gboolean sent = TRUE;
        for (guint i = 0; i < G_N_ELEMENTS(messages); ++i) {
            /* After one failed write the rest are not sent, but each message is still released. */
            sent = sent && hv_frame_write(output, messages[i]);
            cbor_decref(&messages[i]);
        }

        GInputStream *input = g_io_stream_get_input_stream(G_IO_STREAM(connection));
        GString *pending = g_string_new(NULL);
        gboolean have_strings = FALSE;
        cbor_item_t *message;
        /* The two replies may come in either order. If the stream ends after the menu but before
           the strings, the menu is still returned, just without a title. */
        while (sent && !(items && have_strings) && (message = hv_frame_read_blocking(input, pending))) {
            const guint32 id = hv_reply_id(message);
            /* Both replies carry two arguments with the result first; any other number gives NULL
               and ends the exchange below. */
            const cbor_item_t *value = hv_reply_argument(message, 2, 0);
            if (id == STRINGS_ID && value) {
                have_strings = TRUE;
                char *text = hv_frame_dup_text(hv_frame_lookup(value, "CONTEXT_MENU_TITLE"));
                if (title && text) {
                    g_free(*title);
                    *title = g_steal_pointer(&text);
                }
                g_free(text);
            } else if (id == MENU_ID && value && cbor_isa_array(value)) {
                items = g_ptr_array_new_with_free_func((GDestroyNotify)hv_menu_item_free);
                for (size_t i = 0; i < cbor_array_size(value); ++i) {
                    HvMenuItem *item = hv_bridge_menu_item(cbor_array_handle(value)[i]);
                    if (item)
                        g_ptr_array_add(items, item);
                }
            } else if (!hv_frame_text_is(hv_frame_lookup(message, "t"), "call")) {
                sent = FALSE; /* neither a push, which is not for this connection, nor an answer */
            }
            cbor_decref(&message);
        }
        g_string_free(pending, TRUE);
        /* After an unexpected message, even entries that were already read are not returned. */
        if (!sent)
            g_clear_pointer(&items, g_ptr_array_unref);
    }
    g_io_stream_close(G_IO_STREAM(connection), NULL, NULL);
    g_object_unref(connection);
    return items;
}

GPtrArray *hv_socket_client_menu_items(HvSocketClient *client, GPtrArray *paths, guint timeout_seconds, char **title)
{
    /* Joined only to check the paths early, so both transports refuse the same selections; the
       text is thrown away. */
    char *joined = hv_join_paths(paths);
    if (!joined)
        return NULL;
    g_free(joined);
    /* The lasting connection does not have to be up for this, as a new one is made either way.
       While the broker is still being asked, the classic socket serves the menu. */
    if (client->transport == HV_TRANSPORT_BRIDGE && client->endpoint_path)
        return hv_bridge_menu_items(client->endpoint_path, client->endpoint_token, paths, timeout_seconds, title);
    return hv_socket_menu_items(client->socket_path, paths, timeout_seconds, title);
}
