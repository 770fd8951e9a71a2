// The script class File.
#pragma once

namespace me {
void register_file_class();
}
