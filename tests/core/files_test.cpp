/*
 * Exercises the file helpers against a fresh temporary directory per test. join_path and
 * resolve_path are checked as pure string functions, with resolve_path reading XDG_DOCUMENTS_DIR
 * or HOME. StdFile, read_whole_file and write_file_atomically are checked through the real file
 * system. Failures are checked through the "error: " lines they print to stdout, which each test
 * captures. TempDirTest builds the directory in SetUp and deletes it in TearDown, and gives the
 * tests path(), entries() and byte-level read and write helpers that bypass the code under test.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using me::String;

// Copies exactly length() bytes so embedded zero bytes survive the conversion; the terminator is
// not relied on.
std::string str(const String& s) { return std::string(s.data(), size_t(s.length())); }

// A fresh directory under /tmp, removed with everything in it afterwards.
class TempDirTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/quillmoth_files_XXXXXX";
        // A failed ASSERT in SetUp stops the test before it can touch an empty dir_.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps TearDown from throwing if a test left something
        // unremovable or the directory is already gone.
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Names in the directory, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        // directory_iterator yields entries in no fixed order, hence the sort before comparing
        // against expected lists.
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static void write_bytes(const std::string& p, const std::string& bytes) {
        std::ofstream f(p, std::ios::binary);
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }
    static std::string read_bytes(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        // Binary mode plus istreambuf_iterator returns every byte unchanged, including zeros and
        // carriage returns.
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    std::string dir_;
};

// --- join_path / resolve_path ----------------------------------------------------------------

TEST(JoinPath, Cases) {
    struct Case {
        const char* directory;
        const char* name;
        const char* expected;
    };
    // The expected results show backslashes becoming forward slashes and trailing slashes trimmed,
    // but trimming stops at a lone "/" or a double "//", so "" plus "///" gives "//". An empty
    // name returns the directory untouched, backslashes included.
    const Case cases[] = {
        {"a/b/", "c/d.txt", "a/b/c/d.txt"},
        {"C:\\x", "y\\z/", "C:/x/y/z"},
        {"a/b", "c", "a/b/c"},
        {"a\\", "b", "a/b"},
        {"dir", "", "dir"},
        {"", "name", "name"},
        {"", "a/", "a"},
        {"a", "b///", "a/b"},
        {"a", "/", "a"},
        {"/", "x", "/x"},
        {"/", "/", "//"},
        {"", "/", "/"},
        {"", "//", "//"},
        {"", "///", "//"},
        {"//server", "share/", "//server/share"},
        {"\\\\server", "", "\\\\server"},
        {"\\\\server", "x", "//server/x"},
        {"", "\\", "/"},
    };
    for (const Case& c : cases) {
        // The trace names the failing pair, since one EXPECT line serves every case.
        SCOPED_TRACE(testing::Message() << "join_path(\"" << c.directory << "\", \"" << c.name << "\")");
        EXPECT_EQ(str(me::join_path(c.directory, c.name)), c.expected);
    }
}

class ResolvePath : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // setenv changes the whole process, so both variables are saved here and put back in
        // TearDown, keeping later tests unaffected.
        save("XDG_DOCUMENTS_DIR", saved_xdg_);
        save("HOME", saved_home_);
    }
    void TearDown() override {
        restore("XDG_DOCUMENTS_DIR", saved_xdg_);
        restore("HOME", saved_home_);
        TempDirTest::TearDown();
    }

private:
    static void save(const char* name, std::optional<std::string>& slot) {
        // An unset variable leaves the slot empty, which tells restore to unset it again rather
        // than set it to an empty value.
        if (const char* v = getenv(name)) slot = v;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        // The third argument 1 overwrites whatever value a test left behind.
        if (slot) setenv(name, slot->c_str(), 1);
        else unsetenv(name);
    }
    std::optional<std::string> saved_xdg_, saved_home_;
};

TEST_F(ResolvePath, Prefixes) {
    const std::string docs = path("docs");
    ASSERT_EQ(setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1), 0);
    struct Case {
        std::string input, expected;
    };
    // Only the "user:" and "root:" prefixes are rewritten: "user:X" becomes the documents
    // directory plus "/X", "root:" is simply stripped, and anything else, including a drive letter
    // such as "C:", passes through unchanged.
    const Case cases[] = {
        {"user:Sub", docs + "/Sub"},
        {"user:a/b.txt", docs + "/a/b.txt"},
        {"user:", docs},
        {"root:saves", "saves"},
        {"root:", ""},
        {"C:/games", "C:/games"},
        {"other:thing", "other:thing"},
        {"plain/path.txt", "plain/path.txt"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(str(me::resolve_path(c.input.c_str())), c.expected);
    }
}

TEST_F(ResolvePath, DocumentsFallBackToHome) {
    // With XDG_DOCUMENTS_DIR gone, "user:" must fall back to $HOME/Documents.
    unsetenv("XDG_DOCUMENTS_DIR");
    ASSERT_EQ(setenv("HOME", dir_.c_str(), 1), 0);
    EXPECT_EQ(str(me::resolve_path("user:Game")), dir_ + "/Documents/Game");
    EXPECT_EQ(str(me::resolve_path("user:")), dir_ + "/Documents");
}

// --- StdFile ---------------------------------------------------------------------------------

using StdFileTest = TempDirTest;

TEST_F(StdFileTest, WriteSeekTellRead) {
    const std::string p = path("data.bin");
    {
        me::StdFile f;
        // The inner scope ends this handle before the bytes are read back by a separate stream.
        ASSERT_TRUE(f.open(p.c_str(), me::StdFile::mode_write));
        EXPECT_TRUE(f.is_open());
        EXPECT_TRUE(f.write("hello world", 11));
        int64_t pos = -1;
        EXPECT_TRUE(f.tell(pos));
        EXPECT_EQ(pos, 11);
        EXPECT_TRUE(f.close());
        EXPECT_FALSE(f.is_open());
    }
    EXPECT_EQ(read_bytes(p), "hello world");

    me::StdFile f;
    ASSERT_TRUE(f.open(p.c_str(), me::StdFile::mode_read));
    int64_t size = -1;
    // seek(offset, true) counts from the end, so seeking 0 from the end and calling tell yields
    // the size, 11.
    ASSERT_TRUE(f.seek(0, true));
    ASSERT_TRUE(f.tell(size));
    EXPECT_EQ(size, 11);
    // Seeking 6 from the start skips "hello " so the next five bytes are "world".
    ASSERT_TRUE(f.seek(6, false));
    // Six zeroed bytes leave room for the terminator after a 5-byte read, which EXPECT_STREQ
    // needs.
    char buf[6] = {};
    ASSERT_TRUE(f.read(buf, 5));
    EXPECT_STREQ(buf, "world");

    testing::internal::CaptureStdout();
    // A read past the end reports failure and also prints an error line, which the capture checks.
    EXPECT_FALSE(f.read(buf, 1));  // at the end
    EXPECT_NE(testing::internal::GetCapturedStdout().find("error: "), std::string::npos);
}

TEST_F(StdFileTest, ReadWriteCreatesAMissingFile) {
    const std::string p = path("new.bin");
    me::StdFile f;
    // mode_read_write must create the missing file rather than fail.
    ASSERT_TRUE(f.open(p.c_str(), me::StdFile::mode_read_write));
    EXPECT_TRUE(f.write("abc", 3));
    // The write left the position at 3, so it has to return to 0 before reading back.
    ASSERT_TRUE(f.seek(0, false));
    char buf[4] = {};
    EXPECT_TRUE(f.read(buf, 3));
    EXPECT_STREQ(buf, "abc");
    EXPECT_TRUE(f.close());
}

TEST_F(StdFileTest, FailuresReturnFalseAndLog) {
    me::StdFile f;
    char buf[4];
    int64_t pos = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.open(path("missing.bin").c_str(), me::StdFile::mode_read));
    EXPECT_FALSE(f.is_open());
    EXPECT_FALSE(f.open(path("any.bin").c_str(), 0));
    EXPECT_FALSE(f.read(buf, 1));
    EXPECT_FALSE(f.write(buf, 1));
    EXPECT_FALSE(f.tell(pos));
    EXPECT_FALSE(f.seek(0, false));
    EXPECT_FALSE(f.flush());
    // Every other call on the never-opened handle fails with "Invalid file handle.", but close
    // succeeds.
    EXPECT_TRUE(f.close());  // closing a closed file is harmless
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("error: Can't open file '" + path("missing.bin") + "' for reading."), std::string::npos)
        << out;
    EXPECT_NE(out.find("error: Invalid file handle."), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(path("any.bin")));
}

TEST_F(StdFileTest, OnlyRegularFilesOpenAndNothingBlocks) {
    // A named pipe with nobody on the other end blocks a plain open() for good; a directory
    // or a device opens but is no file to read or write.
    const std::string fifo = path("pipe");
    // A FIFO with no reader or writer is what makes a blocking open hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(path("folder"));
    struct Case {
        std::string path;
        int mode;
        const char* what;
    };
    const Case cases[] = {
        {fifo, me::StdFile::mode_read, "reading"},
        {fifo, me::StdFile::mode_write, "writing"},
        {fifo, me::StdFile::mode_read_write, "writing"},
        {path("folder"), me::StdFile::mode_read, "reading"},
        {path("folder"), me::StdFile::mode_read_write, "writing"},
        {"/dev/zero", me::StdFile::mode_read, "reading"},
        {"/dev/null", me::StdFile::mode_write, "writing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " mode " + std::to_string(c.mode));
        // Opening runs on its own thread so that a blocking open cannot hang the test runner.
        // Stdout is captured inside that thread because the task owns the whole capture.
        auto attempt = std::async(std::launch::async, [&] {
            testing::internal::CaptureStdout();
            me::StdFile f;
            bool opened = f.open(c.path.c_str(), c.mode);
            return std::make_pair(opened, testing::internal::GetCapturedStdout());
        });
        // Five seconds is far longer than a non-blocking open needs; timing out means the open is
        // stuck.
        if (attempt.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Unblock the stuck open so that the test can end, then fail.
            int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            attempt.wait();
            if (fd >= 0) ::close(fd);
            ADD_FAILURE() << "open() blocked";
            continue;
        }
        auto [opened, log] = attempt.get();
        EXPECT_FALSE(opened);
        // mode_read_write is reported as a failure to open "for writing", as the case table
        // expects.
        EXPECT_NE(log.find("error: Can't open file '" + c.path + "' for " + c.what + "."), std::string::npos) << log;
    }
    // The whole-file reader (used for scripts and configuration files) refuses them the same way.
    std::vector<uint8_t> out;
    testing::internal::CaptureStdout();
    // read_whole_file is given the same FIFO and must fail with its own message rather than block.
    EXPECT_FALSE(me::read_whole_file(fifo.c_str(), out));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("error: Can't read file '" + fifo + "'."), std::string::npos) << log;
    // The failed opens must leave the FIFO in place as a FIFO, neither removed nor replaced by a
    // regular file.
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

// --- read_whole_file -------------------------------------------------------------------------

using ReadWholeFile = TempDirTest;

TEST_F(ReadWholeFile, ReadsExactBytes) {
    // The samples cover an empty file, embedded zero and 0xff bytes, and a file of several
    // thousand bytes.
    const std::string samples[] = {"", std::string("a\0b\xff", 4), std::string(5000, 'q') + "end"};
    for (const std::string& bytes : samples) {
        const std::string p = path("sample.bin");
        write_bytes(p, bytes);
        // out starts non-empty to show that the call replaces its contents instead of appending.
        std::vector<uint8_t> out = {1, 2, 3};
        ASSERT_TRUE(me::read_whole_file(p.c_str(), out));
        EXPECT_EQ(std::string(out.begin(), out.end()), bytes);
    }
}

TEST_F(ReadWholeFile, SizeLimitIs64MiB) {
    const int64_t limit = 64 * 1024 * 1024;
    const std::string at_limit = path("limit.bin");
    write_bytes(at_limit, "A");
    // resize_file pads with zero bytes up to exactly 64 MiB, so the test need not write that much
    // itself.
    fs::resize_file(at_limit, uintmax_t(limit));
    {
        std::FILE* f = std::fopen(at_limit.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, long(limit - 1), SEEK_SET);
        // A distinct last byte proves the read reaches the very end of a file of exactly the
        // limit.
        std::fputc('Z', f);
        std::fclose(f);
    }
    std::vector<uint8_t> out;
    ASSERT_TRUE(me::read_whole_file(at_limit.c_str(), out));
    ASSERT_EQ(int64_t(out.size()), limit);
    EXPECT_EQ(out.front(), 'A');
    EXPECT_EQ(out.back(), 'Z');

    const std::string over = path("over.bin");
    write_bytes(over, "B");
    // One byte over the limit (67108865 bytes) must be refused.
    fs::resize_file(over, uintmax_t(limit + 1));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(me::read_whole_file(over.c_str(), out));
    const std::string log = testing::internal::GetCapturedStdout();
    const size_t too_big = log.find("error: File too big.\n");
    const size_t cant_read = log.find("error: Can't read file '" + over + "'.\n");
    ASSERT_NE(too_big, std::string::npos) << log;
    ASSERT_NE(cant_read, std::string::npos) << log;
    // "File too big." has to be printed before the general "Can't read file" line.
    EXPECT_LT(too_big, cant_read);
}

TEST_F(ReadWholeFile, MissingFileFails) {
    std::vector<uint8_t> out;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(me::read_whole_file(path("nothing.txt").c_str(), out));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("error: Can't read file '" + path("nothing.txt") + "'."), std::string::npos) << log;
}

// --- write_file_atomically -------------------------------------------------------------------

using WriteAtomically = TempDirTest;

TEST_F(WriteAtomically, WritesAndReplacesWithoutLeftovers) {
    const std::string p = path("config.txt");
    // The explicit length of 23 keeps the embedded zero and the nine bytes after it.
    const std::string first = std::string("first version\0with zero", 23);
    ASSERT_TRUE(me::write_file_atomically(p.c_str(), first.data(), int64_t(first.size())));
    EXPECT_EQ(read_bytes(p), first);
    EXPECT_FALSE(fs::exists(p + ".tmp"));

    // A shorter second write must replace the file wholly, leaving no tail of the first version.
    ASSERT_TRUE(me::write_file_atomically(p.c_str(), "short", 5));
    EXPECT_EQ(read_bytes(p), "short");
    EXPECT_FALSE(fs::exists(p + ".tmp"));

    // A zero-length write still succeeds and leaves an empty file.
    ASSERT_TRUE(me::write_file_atomically(p.c_str(), "", 0));
    EXPECT_EQ(read_bytes(p), "");
    // Only the target remains; the ".tmp" file used for each write is gone.
    EXPECT_EQ(entries(), std::vector<std::string>{"config.txt"});
}

TEST_F(WriteAtomically, MissingDirectoryFails) {
    const std::string p = path("no/such/dir/file.txt");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(me::write_file_atomically(p.c_str(), "data", 4));
    testing::internal::GetCapturedStdout();
    // A failed write must not create any part of the missing directory chain.
    EXPECT_TRUE(entries().empty());
}

TEST_F(WriteAtomically, FailureLeavesTheExistingTargetUntouched) {
    // The temporary file cannot be created: a directory is in its way.
    const std::string p = path("save.dat");
    write_bytes(p, "good old data");
    // A directory named like the temporary file makes creating that file fail.
    fs::create_directory(p + ".tmp");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(me::write_file_atomically(p.c_str(), "new", 3));
    testing::internal::GetCapturedStdout();
    // The old contents survive because the target is only replaced by renaming a finished
    // temporary file over it.
    EXPECT_EQ(read_bytes(p), "good old data");
}

TEST_F(WriteAtomically, FailedRenameRemovesTheTemporaryFile) {
    // The target is a non-empty directory, so the rename over it fails.
    const std::string p = path("target");
    // The "inside" entry makes the target directory non-empty, so a rename onto it cannot succeed.
    fs::create_directories(p + "/inside");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(me::write_file_atomically(p.c_str(), "data", 4));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_directory(p + "/inside"));
    // Only "target" remains, so the temporary file was deleted after the rename failed.
    EXPECT_EQ(entries(), std::vector<std::string>{"target"});
}

}  // namespace
