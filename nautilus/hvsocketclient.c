#include "hvsocketclient.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <string.h>

#define HV_RECORD_SEPARATOR "\x1e"
#define HV_RECONNECT_MILLISECONDS 5000
/* The program's lines are short; one longer than this ends the connection. */
#define HV_MAX_LINE_LENGTH (64 * 1024)
/* How much is read from the socket at a time. */
#define HV_READ_CHUNK 4096

struct _HvSocketClient
{
    char *socket_path;
    HvChangedFunc changed;
    gpointer user_data;

    GSocketClient *socket_client;
    GSocketConnection *connection;
    GString *pending; /* what was read past the last whole line */
    GCancellable *cancellable;
    GMainContext *context; /* the thread-default context the client was made on */
    GSource *reconnect_source;
    guint reconnect_milliseconds;

    GPtrArray *roots;     /* char*: registered sync folder roots */
    GHashTable *statuses; /* path -> status word */
    GHashTable *asked;    /* paths asked for and not answered yet */
};

static void hv_socket_client_connect(HvSocketClient *client);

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

static gboolean hv_path_is_below(const char *path, const char *root)
{
    const size_t length = strlen(root);
    return strncmp(path, root, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

static gboolean hv_path_is_sendable(const char *path)
{
    return path && *path && !strchr(path, '\n') && !strchr(path, '\r') && !strstr(path, HV_RECORD_SEPARATOR);
}

char *hv_join_paths(GPtrArray *paths)
{
    if (!paths || paths->len == 0)
        return NULL;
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
    GPtrArray *emblems = g_ptr_array_new();
    if (!status)
        return emblems;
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
    const gsize length = newline ? (gsize)(newline - pending->str) : pending->len;
    if (length > HV_MAX_LINE_LENGTH)
        return HV_LINE_BAD;
    if (!newline)
        return HV_LINE_INCOMPLETE;
    /* also refuses a NUL inside the line */
    if (!g_utf8_validate(pending->str, (gssize)length, NULL))
        return HV_LINE_BAD;
    *line = g_strndup(pending->str, length);
    g_string_erase(pending, 0, (gssize)length + 1);
    return HV_LINE_READY;
}

/* The next line from the blocking @input, or NULL at its end, on an error or on a bad line. */
static char *hv_read_line_blocking(GInputStream *input, GString *pending)
{
    char chunk[HV_READ_CHUNK];
    for (;;) {
        char *line = NULL;
        switch (hv_take_line(pending, &line)) {
        case HV_LINE_READY:
            return line;
        case HV_LINE_BAD:
            return NULL;
        case HV_LINE_INCOMPLETE:
            break;
        }
        const gssize got = g_input_stream_read(input, chunk, sizeof chunk, NULL, NULL);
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

void hv_socket_client_handle_line(HvSocketClient *client, const char *line)
{
    const char *path;
    if ((path = g_str_has_prefix(line, "REGISTER_PATH:") ? line + strlen("REGISTER_PATH:") : NULL)) {
        guint index;
        if (!g_ptr_array_find_with_equal_func(client->roots, path, g_str_equal, &index))
            g_ptr_array_add(client->roots, g_strdup(path));
        hv_notify(client, path);
    } else if ((path = g_str_has_prefix(line, "UNREGISTER_PATH:") ? line + strlen("UNREGISTER_PATH:") : NULL)) {
        guint index;
        if (g_ptr_array_find_with_equal_func(client->roots, path, g_str_equal, &index))
            g_ptr_array_remove_index(client->roots, index);
        hv_forget_below(client, path);
        hv_notify(client, path);
    } else if ((path = g_str_has_prefix(line, "UPDATE_VIEW:") ? line + strlen("UPDATE_VIEW:") : NULL)) {
        hv_forget_below(client, path);
    } else if (g_str_has_prefix(line, "STATUS:")) {
        /* "STATUS:" word ":" path; the path may hold ":" itself */
        const char *word = line + strlen("STATUS:");
        const char *colon = strchr(word, ':');
        if (!colon || colon[1] == '\0')
            return;
        path = colon + 1;
        g_hash_table_replace(client->statuses, g_strdup(path), g_strndup(word, (gsize)(colon - word)));
        g_hash_table_remove(client->asked, path);
        hv_notify(client, path);
    }
}

/* --- the connection ------------------------------------------------------------------------- */

static void hv_read_more(HvSocketClient *client);

/* What an asynchronous call hands its callback: the client, unless it was freed meanwhile. */
typedef struct
{
    HvSocketClient *client;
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
    HvSocketClient *client = g_cancellable_is_cancelled(data->cancellable) ? NULL : data->client;
    g_object_unref(data->cancellable);
    g_free(data);
    return client;
}

static gboolean hv_reconnect_cb(gpointer data)
{
    HvSocketClient *client = data;
    g_clear_pointer(&client->reconnect_source, g_source_unref);
    hv_socket_client_connect(client);
    return G_SOURCE_REMOVE;
}

static void hv_cancel_reconnect(HvSocketClient *client)
{
    if (!client->reconnect_source)
        return;
    g_source_destroy(client->reconnect_source);
    g_clear_pointer(&client->reconnect_source, g_source_unref);
}

static void hv_disconnect(HvSocketClient *client, gboolean retry)
{
    g_string_truncate(client->pending, 0);
    if (client->connection)
        g_io_stream_close(G_IO_STREAM(client->connection), NULL, NULL);
    g_clear_object(&client->connection);
    /* What was known came from the program that went away. */
    g_ptr_array_set_size(client->roots, 0);
    g_hash_table_remove_all(client->statuses);
    g_hash_table_remove_all(client->asked);
    if (retry && !client->reconnect_source) {
        /* on the client's own context, where its callbacks run */
        client->reconnect_source = g_timeout_source_new(client->reconnect_milliseconds);
        g_source_set_callback(client->reconnect_source, hv_reconnect_cb, client, NULL);
        g_source_attach(client->reconnect_source, client->context);
    }
}

static void hv_chunk_read_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    GError *error = NULL;
    GBytes *chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    HvSocketClient *client = hv_callback_data_take(data);
    if (!client) {
        g_clear_error(&error);
        g_clear_pointer(&chunk, g_bytes_unref);
        return; /* the client is gone */
    }
    if (!chunk || g_bytes_get_size(chunk) == 0) {
        if (error)
            g_debug("holvane: socket API connection lost: %s", error->message);
        g_clear_error(&error);
        g_clear_pointer(&chunk, g_bytes_unref);
        hv_disconnect(client, TRUE);
        return;
    }
    gsize size = 0;
    const char *bytes = g_bytes_get_data(chunk, &size);
    g_string_append_len(client->pending, bytes, (gssize)size);
    g_bytes_unref(chunk);

    for (;;) {
        char *line = NULL;
        switch (hv_take_line(client->pending, &line)) {
        case HV_LINE_READY:
            hv_socket_client_handle_line(client, line);
            g_free(line);
            continue;
        case HV_LINE_BAD:
            g_debug("holvane: the socket API sent an overlong or malformed line");
            hv_disconnect(client, TRUE);
            return;
        case HV_LINE_INCOMPLETE:
            hv_read_more(client);
            return;
        }
    }
}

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
    if (!client) {
        g_clear_error(&error);
        g_clear_object(&connection);
        return;
    }
    if (!connection) {
        g_debug("holvane: cannot reach the socket API: %s", error->message);
        g_error_free(error);
        hv_disconnect(client, TRUE);
        return;
    }
    client->connection = connection;
    hv_read_more(client);
}

static void hv_socket_client_connect(HvSocketClient *client)
{
    GSocketAddress *address = g_unix_socket_address_new(client->socket_path);
    g_socket_client_connect_async(client->socket_client, G_SOCKET_CONNECTABLE(address), client->cancellable, hv_connected_cb,
                                  hv_callback_data_new(client));
    g_object_unref(address);
}

HvSocketClient *hv_socket_client_new(const char *socket_path, HvChangedFunc changed, gpointer user_data)
{
    HvSocketClient *client = g_new0(HvSocketClient, 1);
    client->socket_path = g_strdup(socket_path);
    client->changed = changed;
    client->user_data = user_data;
    client->socket_client = g_socket_client_new();
    client->cancellable = g_cancellable_new();
    client->context = g_main_context_ref_thread_default();
    client->reconnect_milliseconds = HV_RECONNECT_MILLISECONDS;
    client->pending = g_string_new(NULL);
    client->roots = g_ptr_array_new_with_free_func(g_free);
    client->statuses = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    client->asked = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    hv_socket_client_connect(client);
    return client;
}

void hv_socket_client_free(HvSocketClient *client)
{
    if (!client)
        return;
    g_cancellable_cancel(client->cancellable);
    hv_cancel_reconnect(client);
    hv_disconnect(client, FALSE);
    g_string_free(client->pending, TRUE);
    g_main_context_unref(client->context);
    g_object_unref(client->cancellable);
    g_object_unref(client->socket_client);
    g_ptr_array_unref(client->roots);
    g_hash_table_unref(client->statuses);
    g_hash_table_unref(client->asked);
    g_free(client->socket_path);
    g_free(client);
}

void hv_socket_client_set_reconnect_interval(HvSocketClient *client, guint milliseconds)
{
    client->reconnect_milliseconds = milliseconds;
}

gboolean hv_socket_client_is_connected(HvSocketClient *client)
{
    return client->connection != NULL;
}

gboolean hv_socket_client_in_sync_folder(HvSocketClient *client, const char *path)
{
    for (guint i = 0; i < client->roots->len; ++i) {
        if (hv_path_is_below(path, g_ptr_array_index(client->roots, i)))
            return TRUE;
    }
    return FALSE;
}

static gboolean hv_send_line(HvSocketClient *client, const char *line)
{
    if (!client->connection)
        return FALSE;
    GOutputStream *output = g_io_stream_get_output_stream(G_IO_STREAM(client->connection));
    char *terminated = g_strconcat(line, "\n", NULL);
    GError *error = NULL;
    const gboolean sent = g_output_stream_write_all(output, terminated, strlen(terminated), NULL, NULL, &error);
    if (!sent) {
        g_debug("holvane: cannot send to the socket API: %s", error->message);
        g_error_free(error);
    }
    g_free(terminated);
    return sent;
}

const char *hv_socket_client_status(HvSocketClient *client, const char *path)
{
    const char *status = g_hash_table_lookup(client->statuses, path);
    if (status || !hv_path_is_sendable(path) || g_hash_table_contains(client->asked, path))
        return status;
    char *line = g_strconcat("RETRIEVE_FILE_STATUS:", path, NULL);
    if (hv_send_line(client, line))
        g_hash_table_add(client->asked, g_strdup(path));
    g_free(line);
    return NULL;
}

gboolean hv_socket_client_send_command(HvSocketClient *client, const char *command, GPtrArray *paths)
{
    char *joined = hv_join_paths(paths);
    if (!joined || !command || strpbrk(command, ":\n\r"))
        return FALSE;
    char *line = g_strconcat(command, ":", joined, NULL);
    const gboolean sent = hv_send_line(client, line);
    g_free(line);
    g_free(joined);
    return sent;
}

/* --- the menu --------------------------------------------------------------------------------- */

/* "MENU_ITEM:" command ":" flags ":" text, the text running to the end of the line. */
static HvMenuItem *hv_parse_menu_item(const char *line)
{
    const char *command = line + strlen("MENU_ITEM:");
    const char *flags = strchr(command, ':');
    if (!flags)
        return NULL;
    const char *text = strchr(flags + 1, ':');
    if (!text)
        return NULL;
    HvMenuItem *item = g_new0(HvMenuItem, 1);
    item->command = g_strndup(command, (gsize)(flags - command));
    item->enabled = memchr(flags + 1, 'd', (size_t)(text - flags - 1)) == NULL;
    item->text = g_strdup(text + 1);
    return item;
}

GPtrArray *hv_socket_menu_items(const char *socket_path, GPtrArray *paths, guint timeout_seconds, char **title)
{
    char *joined = hv_join_paths(paths);
    if (!joined)
        return NULL;

    GSocketClient *socket_client = g_socket_client_new();
    g_socket_client_set_timeout(socket_client, timeout_seconds);
    GSocketAddress *address = g_unix_socket_address_new(socket_path);
    GSocketConnection *connection = g_socket_client_connect(socket_client, G_SOCKET_CONNECTABLE(address), NULL, NULL);
    g_object_unref(address);
    g_object_unref(socket_client);
    if (!connection) {
        g_free(joined);
        return NULL;
    }

    char *request = g_strconcat("GET_STRINGS:CONTEXT_MENU_TITLE\nGET_MENU_ITEMS:", joined, "\n", NULL);
    g_free(joined);
    GOutputStream *output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    const gboolean sent = g_output_stream_write_all(output, request, strlen(request), NULL, NULL, NULL);
    g_free(request);

    GPtrArray *items = NULL;
    if (sent) {
        GInputStream *input = g_io_stream_get_input_stream(G_IO_STREAM(connection));
        GString *pending = g_string_new(NULL);
        GPtrArray *collected = g_ptr_array_new_with_free_func((GDestroyNotify)hv_menu_item_free);
        gboolean in_menu = FALSE;
        char *line;
        while ((line = hv_read_line_blocking(input, pending))) {
            if (title && g_str_has_prefix(line, "STRING:CONTEXT_MENU_TITLE:")) {
                g_free(*title);
                *title = g_strdup(line + strlen("STRING:CONTEXT_MENU_TITLE:"));
            } else if (strcmp(line, "GET_MENU_ITEMS:BEGIN") == 0) {
                in_menu = TRUE;
            } else if (strcmp(line, "GET_MENU_ITEMS:END") == 0) {
                g_free(line);
                items = g_steal_pointer(&collected);
                break;
            } else if (in_menu && g_str_has_prefix(line, "MENU_ITEM:")) {
                HvMenuItem *item = hv_parse_menu_item(line);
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
