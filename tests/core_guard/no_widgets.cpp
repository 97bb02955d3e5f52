// Linked into every test of the core: the process stops at start when the widgets library was
// loaded, which happens only when something the core links pulled it in.
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int noWidgetsVisit(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name && std::strstr(info->dlpi_name, "libQt6Widgets")) {
        std::fprintf(stderr, "a core test loaded %s: sorvel_core must not link QtWidgets\n",
                     info->dlpi_name);
        std::abort();
    }
    return 0;
}

[[maybe_unused]] const int noWidgetsChecked = dl_iterate_phdr(noWidgetsVisit, nullptr);

} // namespace
