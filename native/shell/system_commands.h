#pragma once
// System information and the page's file commands: temporary files for
// attachments and whole-file reads for uploads.
#include <string>

#include "framework/invoke.h"

namespace velmo::shell {

// {"hostname": the hostname program's output, trimmed ("unknown" when it
// cannot start), "os": "linux"}.
Json get_system_info();

// Writes the data as the whole file (mode 0600) in the attachment folder;
// the full path.
Result<std::string> write_temp_file(const std::string& file_name, const Bytes& data);

// The file's bytes as a binary answer. What the path leads to, links
// followed, must be a regular file of at most 1 GiB outside the credential
// folders: a FIFO or a device is never opened.
Result<Json> read_file_bytes(const std::string& path);
// The same for a file that a project publishes, which must also lie inside
// the folder (links followed too).
Result<Json> read_file_bytes(const std::string& path, const std::string& folder);

// The user's temporary folder: $TMPDIR, else /tmp.
std::string temp_folder();

// Where attachments go: "velmo-<user id>" in the temporary folder, mode 0700.
std::string attachment_folder();

void get_system_info_command(Invoke& invoke);
void write_temp_file_command(Invoke& invoke);
void read_file_bytes_command(Invoke& invoke);

}  // namespace velmo::shell
