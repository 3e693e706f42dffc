// A test process's files stay in the build tree and go with the process, also when one of
// its tests fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host_test_environment.h"
#include "support/scratch_folder.h"

namespace {

constexpr char ChildVariable[] = "ANALYZER_SCRATCH_CHILD";
constexpr char ThisTest[] = "ScratchFolder.GoesWithItsProcessAfterAFailedTest";

void SetChildVariable(bool on) {
#if defined(_WIN32)
    _putenv_s(ChildVariable, on ? "1" : "");
#else
    if (on) setenv(ChildVariable, "1", 1);
    else unsetenv(ChildVariable);
#endif
}

TEST(ScratchFolder, GoesWithItsProcessAfterAFailedTest) {
    const char* child = std::getenv(ChildVariable);
    if (child && *child) {
        // The child: writes a file, says where, and fails.
        host_test::WriteTextFile(ProcessTempPath("left behind.txt"), "a test's output\n");
        std::printf("scratch folder: %s\n", ScratchFolder().c_str());
        ADD_FAILURE() << "this child process fails on purpose";
        return;
    }
    SetChildVariable(true);
    host_test::HostRun run =
        host_test::RunProgram(host_test::TestExecutable(), {std::string("--gtest_filter=") + ThisTest});
    SetChildVariable(false);
    EXPECT_NE(run.exitCode, 0) << run.out;
    std::string folder;
    for (const std::string& line : host_test::Lines(run.out))
        if (line.rfind("scratch folder: ", 0) == 0) folder = line.substr(16);
    ASSERT_FALSE(folder.empty()) << run.out << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    // In the build tree (the folder above the binaries), not in the system's temporary folder.
    const std::filesystem::path buildTree = std::filesystem::path(host_test::BinDirectory()).parent_path();
    const std::string inTree = std::filesystem::path(folder).lexically_relative(buildTree).generic_string();
    EXPECT_TRUE(!inTree.empty() && inTree.rfind("..", 0) != 0) << folder << " is outside " << buildTree;
    EXPECT_NE(folder.find(' '), std::string::npos) << folder;
}

}  // namespace
