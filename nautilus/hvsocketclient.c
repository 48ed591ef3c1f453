#include "hvsocketclient.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <string.h>

#define HV_RECORD_SEPARATOR "\x1e"
#define HV_RECONNECT_SECONDS 5
/* The program's lines are short; one longer than this ends the connection. */
#define HV_MAX_LINE_LENGTH (64 * 1024)

struct _HvSocketClient
{
    char *socket_path;
    HvChangedFunc changed;
    gpointer user_data;

    GSocketClient *socket_client;
    GSocketConnection *connection;
    GDataInputStream *input;
    GCancellable *cancellable;
    guint reconnect_source;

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

static void hv_read_next_line(HvSocketClient *client);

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
    client->reconnect_source = 0;
    hv_socket_client_connect(client);
    return G_SOURCE_REMOVE;
}

static void hv_disconnect(HvSocketClient *client, gboolean retry)
{
    g_clear_object(&client->input);
    if (client->connection)
        g_io_stream_close(G_IO_STREAM(client->connection), NULL, NULL);
    g_clear_object(&client->connection);
    /* What was known came from the program that went away. */
    g_ptr_array_set_size(client->roots, 0);
    g_hash_table_remove_all(client->statuses);
    g_hash_table_remove_all(client->asked);
    if (retry && !client->reconnect_source)
        client->reconnect_source = g_timeout_add_seconds(HV_RECONNECT_SECONDS, hv_reconnect_cb, client);
}

static void hv_line_read_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    GError *error = NULL;
    gsize length = 0;
    char *line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, &error);
    HvSocketClient *client = hv_callback_data_take(data);
    if (!client) {
        g_clear_error(&error);
        g_free(line);
        return; /* the client is gone */
    }
    if (!line || length > HV_MAX_LINE_LENGTH) {
        if (error)
            g_debug("holvane: socket API connection lost: %s", error->message);
        g_clear_error(&error);
        g_free(line);
        hv_disconnect(client, TRUE);
        return;
    }
    hv_socket_client_handle_line(client, line);
    g_free(line);
    hv_read_next_line(client);
}

static void hv_read_next_line(HvSocketClient *client)
{
    g_data_input_stream_read_line_async(client->input, G_PRIORITY_DEFAULT, client->cancellable, hv_line_read_cb,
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
    client->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    g_data_input_stream_set_newline_type(client->input, G_DATA_STREAM_NEWLINE_TYPE_LF);
    hv_read_next_line(client);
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
    if (client->reconnect_source)
        g_source_remove(client->reconnect_source);
    client->reconnect_source = 0;
    hv_disconnect(client, FALSE);
    g_object_unref(client->cancellable);
    g_object_unref(client->socket_client);
    g_ptr_array_unref(client->roots);
    g_hash_table_unref(client->statuses);
    g_hash_table_unref(client->asked);
    g_free(client->socket_path);
    g_free(client);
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
        GDataInputStream *input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
        g_data_input_stream_set_newline_type(input, G_DATA_STREAM_NEWLINE_TYPE_LF);
        GPtrArray *collected = g_ptr_array_new_with_free_func((GDestroyNotify)hv_menu_item_free);
        gboolean in_menu = FALSE;
        char *line;
        gsize length = 0;
        while ((line = g_data_input_stream_read_line_utf8(input, &length, NULL, NULL)) && length <= HV_MAX_LINE_LENGTH) {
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
        g_object_unref(input);
    }
    g_io_stream_close(G_IO_STREAM(connection), NULL, NULL);
    g_object_unref(connection);
    return items;
}
