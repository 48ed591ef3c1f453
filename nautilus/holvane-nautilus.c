/* The entry points through which Nautilus loads the extension. */

#include "hvnautilusprovider.h"

#include <nautilus-extension.h>

static GType hv_nautilus_types[1];

void nautilus_module_initialize(GTypeModule *module)
{
    hv_nautilus_provider_register(module);
    /* Read only after registering: the registration stores the dynamic type's id, and before that
       this would put 0 into the list. */
    hv_nautilus_types[0] = HV_TYPE_NAUTILUS_PROVIDER;
}

void nautilus_module_shutdown(void)
{
}

void nautilus_module_list_types(const GType **types, int *num_types)
{
    *types = hv_nautilus_types;
    *num_types = G_N_ELEMENTS(hv_nautilus_types);
}
