// Line-based text file for scripts: read whole from the data or save directory, or written
// line by line into the save directory.
#pragma once

#include <cstdint>
#include <vector>

#include "core/files.h"
#include "core/object.h"

namespace me {

class File : public EngineObject {
    ME_DECLARE_CLASS()
public:
    enum State { closed = 0, reading = 1, writing = 2 };
    ~File() override { close(); }

    // mode "r": location null → data directory; "save", "home", "steam" → save directory.
    bool open(const char* path, const char* mode, const char* location);
    bool close();
    // Next line without its line end; false when nothing is left.
    bool read_line(String& line);
    bool write_line(const char* text, int32_t length);

    State state() const { return state_; }

private:
    State state_ = closed;
    std::vector<uint8_t> content_;
    size_t position_ = 0;
    StdFile out_;
};

}  // namespace me
