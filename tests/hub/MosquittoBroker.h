/*
 * Runs a real broker as a child process owned by one object: the constructor makes an empty
 * folder, Start writes the configuration there and spawns the program, and the destructor kills it
 * and removes the folder. The port is picked at the first Start and kept, so clients find the
 * broker at the same address after Kill and another Start. Start returns true only after a TCP
 * connection has succeeded, so a caller may connect at once. Call Kill before starting again,
 * because Start overwrites the process id that Kill needs.
 */
#pragma once
// Debian's mosquitto broker for a test: a generated configuration in a fresh
// folder, a free loopback port, started and killed (and started again on the
// same port) by the test. Without persistence, so a restart forgets every
// retained message.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

class MosquittoBroker {
public:
    static constexpr const char* kProgram = "/usr/sbin/mosquitto";

    // The process id and the name keep apart the folders of test programs and tests that run at
    // once.
    explicit MosquittoBroker(std::string name)
        : folder_(std::filesystem::temp_directory_path() / ("mqtt-broker-" + std::to_string(::getpid()) + "-" + name))
    {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    ~MosquittoBroker()
    {
        Kill();
        std::filesystem::remove_all(folder_);
    }

    // settings: the listener's lines of configuration (anonymous users by default;
    // a password file, or TLS, for the tests of those).
    bool Start(const std::string& settings = "allow_anonymous true\n")
    {
        // Zero means not picked yet; a restart skips this and keeps the number.
        if (port_ == 0)
            port_ = FreePort();
        // Started as root, mosquitto would become the user "mosquitto", who cannot read the test's files.
        const passwd* user = ::getpwuid(::getuid());
        std::ofstream(folder_ / "mosquitto.conf") << "persistence false\n"
                                                  << "user " << (user != nullptr ? user->pw_name : "root") << "\n"
                                                  << "listener " << port_ << " 127.0.0.1\n"
                                                  << settings;
        const std::string conf = (folder_ / "mosquitto.conf").string();
        const std::string log = (folder_ / "broker.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Opened for appending, so a restarted broker adds to the log of the run before it.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> args = {kProgram, "-c", conf};
        // These pointers lead into the strings of args, which must stay unchanged until the spawn.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const bool spawned = ::posix_spawn(&pid_, kProgram, &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!spawned) {
            pid_ = -1;
            return false;
        }
        // Up once it takes connections; a port taken meanwhile ends it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Accepts())
                return true;
            int status = 0;
            // WNOHANG only looks. A broker that has ended is reaped here and its id forgotten, so
            // that Kill never signals a number the system has given to another process.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Timed out with the process still running: pid_ stays set, so Kill or the destructor ends
        // it.
        return false;
    }
    void Kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        // A signal may interrupt the wait; without the retry the killed broker could stay
        // unreaped.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    unsigned short Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    std::filesystem::path Folder() const { return folder_; }

private:
    static unsigned short FreePort()
    {
        // Bound to port 0, the socket gets a free port from the kernel, which getsockname reads
        // back. It is closed again so that the broker can bind the number.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        ::close(fd);
        return ntohs(address.sin_port);
    }
    bool Accepts() const
    {
        // Each try takes a new socket and closes it at once; only the success of the connect
        // counts.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::filesystem::path folder_;
    unsigned short port_ = 0;
    pid_t pid_ = -1;
};
