/* The file manager extension's provider: sync badges on the files of the program's sync folders
 * and the program's context menu, both from the program's socket API. */
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

#define HV_TYPE_NAUTILUS_PROVIDER (hv_nautilus_provider_get_type())
G_DECLARE_FINAL_TYPE(HvNautilusProvider, hv_nautilus_provider, HV, NAUTILUS_PROVIDER, GObject)

/* Registers the provider type with the module Nautilus loaded it from. */
void hv_nautilus_provider_register(GTypeModule *module);

G_END_DECLS
