// The UTF-8 form is the one the writer converts from where the locale is UTF-8.
#include "statements/archive_names.hpp"

#include <archive_entry.h>

void set_entry_name_utf8(archive_entry* entry, const char* name) { archive_entry_set_pathname_utf8(entry, name); }
