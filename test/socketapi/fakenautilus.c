/*
 * Plays Nautilus's part for extension code under test, with file infos that record what is done to
 * them and a type module whose loading always succeeds. Creating a file info installs the lookup
 * function and enters the object in a table under its path; lookups read that table, and
 * finalizing an object removes its entry. The table is static and has no lock, so file infos
 * belong on one thread.
 */
#include "fakenautilus.h"

#include <string.h>

/* Set by Nautilus itself; the library's lookup functions call it. */
extern NautilusFileInfo *(*nautilus_file_info_getter)(GFile *location, gboolean create);

#define HV_TYPE_FAKE_FILE_INFO (hv_fake_file_info_get_type())
G_DECLARE_FINAL_TYPE(HvFakeFileInfo, hv_fake_file_info, HV, FAKE_FILE_INFO, GObject)

struct _HvFakeFileInfo
{
    /* Must stay the first member: GObject casts between the instance and its parent by address. */
    GObject parent_instance;
    GFile *location;
    GString *emblems;
    int invalidations;
};

static GHashTable *hv_fake_files; /* path -> HvFakeFileInfo*, not owned */

static GFile *hv_fake_get_location(NautilusFileInfo *file)
{
    /* Returns a new reference, which the caller has to release. */
    return g_object_ref(HV_FAKE_FILE_INFO(file)->location);
}

static void hv_fake_add_emblem(NautilusFileInfo *file, const char *emblem)
{
    HvFakeFileInfo *self = HV_FAKE_FILE_INFO(file);
    /* The comma goes before every emblem but the first: adding "a" and then "b" gives "a,b". */
    if (self->emblems->len > 0)
        g_string_append_c(self->emblems, ',');
    g_string_append(self->emblems, emblem);
}

static void hv_fake_invalidate(NautilusFileInfo *file)
{
    HV_FAKE_FILE_INFO(file)->invalidations++;
}

static void hv_fake_file_info_iface_init(NautilusFileInfoInterface *iface)
{
    iface->get_location = hv_fake_get_location;
    iface->add_emblem = hv_fake_add_emblem;
    iface->invalidate_extension_info = hv_fake_invalidate;
}

G_DEFINE_TYPE_WITH_CODE(HvFakeFileInfo, hv_fake_file_info, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NAUTILUS_TYPE_FILE_INFO, hv_fake_file_info_iface_init))

static void hv_fake_file_info_finalize(GObject *object)
{
    HvFakeFileInfo *self = HV_FAKE_FILE_INFO(object);
    char *path = g_file_get_path(self->location);
    /* The table holds no reference, so the entry must go before the object does, or a lookup would
       return a dangling pointer. The path comes from the location, which is therefore released
       afterwards. */
    g_hash_table_remove(hv_fake_files, path);
    g_free(path);
    g_object_unref(self->location);
    g_string_free(self->emblems, TRUE);
    G_OBJECT_CLASS(hv_fake_file_info_parent_class)->finalize(object);
}

static void hv_fake_file_info_class_init(HvFakeFileInfoClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = hv_fake_file_info_finalize;
}

static void hv_fake_file_info_init(HvFakeFileInfo *self)
{
    self->emblems = g_string_new(NULL);
}

static NautilusFileInfo *hv_fake_lookup(GFile *location, gboolean create)
{
    (void)create;
    char *path = g_file_get_path(location);
    /* The path is NULL for a location without a local one, and the table is NULL until the first
       file info is made; both count as not found. An unknown path gives NULL even when create is
       set. */
    HvFakeFileInfo *file = path && hv_fake_files ? g_hash_table_lookup(hv_fake_files, path) : NULL;
    g_free(path);
    return file ? NAUTILUS_FILE_INFO(g_object_ref(file)) : NULL;
}

NautilusFileInfo *hv_fake_file_info_new(const char *path)
{
    if (!hv_fake_files)
        hv_fake_files = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    nautilus_file_info_getter = hv_fake_lookup;
    HvFakeFileInfo *file = g_object_new(HV_TYPE_FAKE_FILE_INFO, NULL);
    file->location = g_file_new_for_path(path);
    /* The table owns this copy of the path and frees it with the entry. The object belongs to the
       caller alone, so dropping the last reference finalizes it. */
    g_hash_table_replace(hv_fake_files, g_strdup(path), file);
    return NAUTILUS_FILE_INFO(file);
}

char *hv_fake_file_info_take_emblems(NautilusFileInfo *file)
{
    HvFakeFileInfo *self = HV_FAKE_FILE_INFO(file);
    char *emblems = g_strdup(self->emblems->str);
    /* Emptying the text after copying it makes the next call return only newer emblems, or "" if
       there are none. */
    g_string_truncate(self->emblems, 0);
    return emblems;
}

int hv_fake_file_info_invalidations(NautilusFileInfo *file)
{
    return HV_FAKE_FILE_INFO(file)->invalidations;
}

/* --- a type module that loads nothing: the provider's code is linked in ------------------------ */

#define HV_TYPE_FAKE_TYPE_MODULE (hv_fake_type_module_get_type())
G_DECLARE_FINAL_TYPE(HvFakeTypeModule, hv_fake_type_module, HV, FAKE_TYPE_MODULE, GTypeModule)

struct _HvFakeTypeModule
{
    GTypeModule parent_instance;
};

G_DEFINE_TYPE(HvFakeTypeModule, hv_fake_type_module, G_TYPE_TYPE_MODULE)

static gboolean hv_fake_type_module_load(GTypeModule *module)
{
    (void)module;
    /* GTypeModule treats FALSE as a failed load, and using the module would then fail. */
    return TRUE;
}

static void hv_fake_type_module_unload(GTypeModule *module)
{
    (void)module;
}

static void hv_fake_type_module_class_init(HvFakeTypeModuleClass *klass)
{
    G_TYPE_MODULE_CLASS(klass)->load = hv_fake_type_module_load;
    G_TYPE_MODULE_CLASS(klass)->unload = hv_fake_type_module_unload;
}

static void hv_fake_type_module_init(HvFakeTypeModule *self)
{
    (void)self;
}

GTypeModule *hv_fake_type_module_new(void)
{
    return g_object_new(HV_TYPE_FAKE_TYPE_MODULE, NULL);
}
