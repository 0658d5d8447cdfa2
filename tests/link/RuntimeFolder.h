#pragma once
// A fresh private folder as XDG_RUNTIME_DIR for the life of one test, so no
// test ever touches the user's real port folder; the old value comes back after.
// The system's port folder moves to system/ports inside it (not made), so a
// hub running as a system service on the machine never shows in a test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

class RuntimeFolder {
public:
    // VirtualPortDirectory::kSystemPathVariable; the programs' tests see no link/ headers.
    static constexpr const char* kSystemPortsVariable = "HDMI_MATRIX_SYSTEM_PORTS";

    RuntimeFolder()
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test != nullptr ? std::string(test->test_suite_name()) + "-" + test->name() : "global";
        for (char& c : name)
            if (c == '/')
                c = '_';
        root_ = std::filesystem::temp_directory_path() / ("quil-run-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            old_ = old;
        if (const char* old = std::getenv(kSystemPortsVariable))
            oldSystem_ = old;
        ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
        ::setenv(kSystemPortsVariable, SystemPorts().c_str(), 1);
    }
    ~RuntimeFolder()
    {
        Restore("XDG_RUNTIME_DIR", old_);
        Restore(kSystemPortsVariable, oldSystem_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    // Where the system's port folder is for this test: Root()/system/ports.
    std::filesystem::path SystemPorts() const { return root_ / "system" / "ports"; }

private:
    static void Restore(const char* variable, const std::optional<std::string>& old)
    {
        if (old)
            ::setenv(variable, old->c_str(), 1);
        else
            ::unsetenv(variable);
    }

    std::filesystem::path root_;
    std::optional<std::string> old_;
    std::optional<std::string> oldSystem_;
};
