/*
 * Puts badges on files and builds the context menu from what one socket client knows. Each
 * provider object makes its client when it is created and frees it when it is finalized. For
 * badges Nautilus calls hv_nautilus_update_file_info, which reads the client's cached status; if
 * that is unknown the client asks the program, and the later answer arrives in
 * hv_nautilus_path_changed, which makes Nautilus call again. For menus hv_nautilus_get_file_items
 * waits for the entries, and an activated entry sends its command with the paths stored on it.
 */
#include "hvnautilusprovider.h"

#include "hvsocketclient.h"

#include <nautilus-extension.h>

struct _HvNautilusProvider
{
    GObject parent_instance;
    HvSocketClient *client;
};

/* Declared ahead because the type macro below names both functions, while their bodies need the
   type it defines. */
static void hv_nautilus_info_provider_init(NautilusInfoProviderInterface *iface);
static void hv_nautilus_menu_provider_init(NautilusMenuProviderInterface *iface);

G_DEFINE_DYNAMIC_TYPE_EXTENDED(HvNautilusProvider, hv_nautilus_provider, G_TYPE_OBJECT, G_TYPE_FLAG_FINAL,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_INFO_PROVIDER, hv_nautilus_info_provider_init)
                                   G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_MENU_PROVIDER, hv_nautilus_menu_provider_init))

/* What is known of @path changed: the file manager asks again for the files it shows. */
static void hv_nautilus_path_changed(const char *path, gpointer user_data)
{
    (void)user_data;
    char *uri = g_filename_to_uri(path, NULL, NULL);
    if (!uri)
        return;
    /* Gives NULL for a file Nautilus does not hold at the moment; there is nothing to refresh
       then. */
    NautilusFileInfo *file = nautilus_file_info_lookup_for_uri(uri);
    if (file) {
        nautilus_file_info_invalidate_extension_info(file);
        g_object_unref(file);
    }
    g_free(uri);
}

static char *hv_nautilus_local_path(NautilusFileInfo *file)
{
    GFile *location = nautilus_file_info_get_location(file);
    /* A location without a local path gives NULL, and both callers leave such a file out. */
    char *path = location ? g_file_get_path(location) : NULL;
    g_clear_object(&location);
    return path;
}

static NautilusOperationResult hv_nautilus_update_file_info(NautilusInfoProvider *provider, NautilusFileInfo *file,
                                                            GClosure *update_complete, NautilusOperationHandle **handle)
{
    (void)update_complete;
    (void)handle;
    HvNautilusProvider *self = HV_NAUTILUS_PROVIDER(provider);
    char *path = hv_nautilus_local_path(file);
    if (path && hv_socket_client_in_sync_folder(self->client, path)) {
        /* An unknown status is asked for; the answer invalidates the file, which brings us back. */
        GPtrArray *emblems = hv_status_emblems(hv_socket_client_status(self->client, path));
        /* An unknown status gives an empty array, so the file simply stays without a badge for
           now. */
        for (guint i = 0; i < emblems->len; ++i)
            nautilus_file_info_add_emblem(file, g_ptr_array_index(emblems, i));
        g_ptr_array_unref(emblems);
    }
    g_free(path);
    /* The call is complete at once, even while a status is still awaited, so neither the closure
       nor the handle is needed. */
    return NAUTILUS_OPERATION_COMPLETE;
}

static void hv_nautilus_info_provider_init(NautilusInfoProviderInterface *iface)
{
    iface->update_file_info = hv_nautilus_update_file_info;
}

static void hv_nautilus_item_activated(NautilusMenuItem *item, gpointer user_data)
{
    HvNautilusProvider *self = HV_NAUTILUS_PROVIDER(user_data);
    /* Command and paths are borrowed from the item, which was given them when the menu was built. */
    const char *command = g_object_get_data(G_OBJECT(item), "hv-command");
    GPtrArray *paths = g_object_get_data(G_OBJECT(item), "hv-paths");
    if (!hv_socket_client_send_command(self->client, command, paths))
        g_warning("holvane: could not send %s to the program", command);
}

static GList *hv_nautilus_get_file_items(NautilusMenuProvider *provider, GList *files)
{
    HvNautilusProvider *self = HV_NAUTILUS_PROVIDER(provider);
    GPtrArray *paths = g_ptr_array_new_with_free_func(g_free);
    gboolean inSyncFolder = FALSE;
    for (GList *l = files; l; l = l->next) {
        char *path = hv_nautilus_local_path(NAUTILUS_FILE_INFO(l->data));
        if (!path)
            continue;
        /* One selected file in a sync folder is enough for the menu; selected paths outside one
           are sent along too. */
        inSyncFolder = inSyncFolder || hv_socket_client_in_sync_folder(self->client, path);
        g_ptr_array_add(paths, path);
    }
    if (!inSyncFolder) {
        g_ptr_array_unref(paths);
        return NULL;
    }

    char *title = NULL;
    /* This blocks, with 2 seconds as the limit for each wait on the socket and not for the whole
       exchange. */
    GPtrArray *entries = hv_socket_client_menu_items(self->client, paths, 2, &title);
    if (!entries || entries->len == 0) {
        if (entries)
            g_ptr_array_unref(entries);
        g_free(title);
        g_ptr_array_unref(paths);
        return NULL;
    }

    NautilusMenuItem *top = nautilus_menu_item_new("HolvaneNautilus::menu", title ? title : "Holvane", NULL, NULL);
    NautilusMenu *submenu = nautilus_menu_new();
    nautilus_menu_item_set_submenu(top, submenu);
    for (guint i = 0; i < entries->len; ++i) {
        const HvMenuItem *entry = g_ptr_array_index(entries, i);
        /* The index keeps the names apart when two entries carry the same command. */
        char *name = g_strdup_printf("HolvaneNautilus::%u::%s", i, entry->command);
        NautilusMenuItem *item = nautilus_menu_item_new(name, entry->text, NULL, NULL);
        g_free(name);
        g_object_set(item, "sensitive", entry->enabled, NULL);
        g_object_set_data_full(G_OBJECT(item), "hv-command", g_strdup(entry->command), g_free);
        /* The items share one path list, each through its own reference, so the list outlives the
           local reference dropped below. */
        g_object_set_data_full(G_OBJECT(item), "hv-paths", g_ptr_array_ref(paths), (GDestroyNotify)g_ptr_array_unref);
        /* Connecting with the provider as the object removes the handler when the provider goes
           away before the menu item does. */
        g_signal_connect_object(item, "activate", G_CALLBACK(hv_nautilus_item_activated), self, 0);
        nautilus_menu_append_item(submenu, item);
        g_object_unref(item);
    }
    g_object_unref(submenu);
    g_ptr_array_unref(entries);
    g_ptr_array_unref(paths);
    g_free(title);
    return g_list_append(NULL, top);
}

static void hv_nautilus_menu_provider_init(NautilusMenuProviderInterface *iface)
{
    iface->get_file_items = hv_nautilus_get_file_items;
}

static void hv_nautilus_provider_init(HvNautilusProvider *self)
{
    char *broker_path = hv_bridge_default_broker_path();
    char *socket_path = hv_socket_default_path();
    /* The client starts connecting right here, so changes can be reported as soon as the main loop
       runs. */
    self->client = hv_socket_client_new(broker_path, socket_path, hv_nautilus_path_changed, self);
    g_free(socket_path);
    g_free(broker_path);
}

static void hv_nautilus_provider_finalize(GObject *object)
{
    HvNautilusProvider *self = HV_NAUTILUS_PROVIDER(object);
    /* The client goes before the parent's finalize, while the object's own memory is still there. */
    hv_socket_client_free(self->client);
    G_OBJECT_CLASS(hv_nautilus_provider_parent_class)->finalize(object);
}

static void hv_nautilus_provider_class_init(HvNautilusProviderClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = hv_nautilus_provider_finalize;
}

/* The dynamic type macro demands this function; class_init only sets a pointer, so there is
   nothing to undo. */
static void hv_nautilus_provider_class_finalize(HvNautilusProviderClass *klass)
{
    (void)klass;
}

void hv_nautilus_provider_register(GTypeModule *module)
{
    /* The macro makes its register function static, so other files need this way in. */
    hv_nautilus_provider_register_type(module);
}
