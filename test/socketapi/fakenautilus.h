/* What Nautilus gives an extension, for the tests of the extension's provider: file infos that
 * record the emblems they get and how often they were invalidated, the lookup of a file info by
 * its location, and a type module to register the provider with. */
#pragma once

#include <nautilus-extension.h>

G_BEGIN_DECLS

/* A file info for @path; nautilus_file_info_lookup() finds it while it lives. */
NautilusFileInfo *hv_fake_file_info_new(const char *path);
/* The emblems added since the last call, joined by ","; the caller frees the text. */
char *hv_fake_file_info_take_emblems(NautilusFileInfo *file);
int hv_fake_file_info_invalidations(NautilusFileInfo *file);

GTypeModule *hv_fake_type_module_new(void);

G_END_DECLS
