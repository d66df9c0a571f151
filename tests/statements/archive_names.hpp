#pragma once
// Entry names for libarchive's writer, set so that the archive holds them in UTF-8 whatever the
// system's own character set.

struct archive_entry;

void set_entry_name_utf8(archive_entry* entry, const char* name);
