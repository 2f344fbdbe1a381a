// The host layer's output files: a file dropped before it is committed leaves nothing behind, and
// what cannot be removed is named.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "zyl_image_files.h"

namespace {

class HostFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zyl-host-files-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override { rmdir(dir_.c_str()); }
    static bool exists(const std::string &path)
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }
    std::string dir_;
};

TEST_F(HostFiles, ADroppedFileLeavesNothing)
{
    zylhost::TiffWriter tiff(dir_ + "/x.tif");
    tiff.begin(false);
    zylhost::OutputFile plain(dir_ + "/y.png");
    EXPECT_EQ("", tiff.discard());
    EXPECT_EQ("", plain.discard());
    EXPECT_EQ("", plain.discard());  // once is enough
    EXPECT_EQ(0, rmdir(dir_.c_str())) << "the folder is not empty";
}

// A temporary file that cannot be removed (here a folder has taken its name) is named with the reason.
TEST_F(HostFiles, ATemporaryFileThatCannotBeRemovedIsNamed)
{
    std::string temp;
    {
        zylhost::OutputFile file(dir_ + "/x.tif");
        temp = file.written_path();
        ASSERT_EQ(0, unlink(temp.c_str()));
        ASSERT_EQ(0, mkdir(temp.c_str(), 0700));
        EXPECT_EQ(temp + " is left behind: cannot remove it: Is a directory", file.discard());
    }
    EXPECT_TRUE(exists(temp));
    EXPECT_EQ(0, rmdir(temp.c_str()));
}

}  // namespace
