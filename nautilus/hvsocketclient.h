/* The file manager's side of the program: badges, pushes and the menu, either through the bridge
 * (the broker hands out the program's endpoint; frames of CBOR) or, when no broker answers, over
 * the socket API's classic socket (one line per command and reply).
 *
 * Plain GLib and GIO, no Nautilus and no Qt, so that the tests drive it against a running
 * program. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* One entry of the program's context menu. */
typedef struct
{
    char *command; /* the command sent back when the entry is chosen, e.g. "SHARE" */
    gboolean enabled;
    char *text;
} HvMenuItem;

void hv_menu_item_free(HvMenuItem *item);

typedef struct _HvSocketClient HvSocketClient;

/* Called on the client's main context when what is known of @path changed. */
typedef void (*HvChangedFunc)(const char *path, gpointer user_data);

/* "socket" in the program's folder of the user's runtime directory. */
char *hv_socket_default_path(void);

/* The bridge broker's socket in the user's runtime directory. */
char *hv_bridge_default_broker_path(void);

/* A client on the thread-default main context. It asks the broker at @broker_path (NULL: none)
 * for the program's endpoint and connects to it; when no broker answers or it holds no endpoint,
 * it connects to @socket_path. It connects again when the program comes back. */
HvSocketClient *hv_socket_client_new(const char *broker_path, const char *socket_path, HvChangedFunc changed, gpointer user_data);
void hv_socket_client_free(HvSocketClient *client);

/* How long the client waits before it connects again after losing the program; 5 s at first. */
void hv_socket_client_set_reconnect_interval(HvSocketClient *client, guint milliseconds);
gboolean hv_socket_client_is_connected(HvSocketClient *client);
/* Whether @path lies in a sync folder the program registered. */
gboolean hv_socket_client_in_sync_folder(HvSocketClient *client, const char *path);
/* The status word of @path ("OK", "SYNC", "ERROR", "IGNORE", "NOP", with "+SWM" when shared),
 * or NULL when it is not known yet: then it is asked for, and the changed function hears of the
 * answer. */
const char *hv_socket_client_status(HvSocketClient *client, const char *path);
/* Sends the menu command @command for @paths (char*). */
gboolean hv_socket_client_send_command(HvSocketClient *client, const char *command, GPtrArray *paths);
/* Takes one line the program sent; the client reads them itself, tests hand them in. */
void hv_socket_client_handle_line(HvSocketClient *client, const char *line);

/* The program's menu entries (HvMenuItem*) for @paths, asked on a connection of their own that
 * waits at most @timeout_seconds; NULL when the program cannot be asked. With @title, also the
 * menu's title. Through the bridge when @client speaks it, else over the classic socket. */
GPtrArray *hv_socket_client_menu_items(HvSocketClient *client, GPtrArray *paths, guint timeout_seconds, char **title);
/* The same over the classic socket at @socket_path. */
GPtrArray *hv_socket_menu_items(const char *socket_path, GPtrArray *paths, guint timeout_seconds, char **title);

/* The emblem icon names for a status word; empty for paths without a badge. */
GPtrArray *hv_status_emblems(const char *status);

/* @paths joined by U+001E, or NULL when one of them holds a character that would split a line or
 * the list (line feed, carriage return, U+001E). */
char *hv_join_paths(GPtrArray *paths);

G_END_DECLS
