// hdmi-matrix-hub: holds the line to an HDMI 8x8 matrix and serves a JSON API.
#include "ConfigFile.h"
#include "HubLog.h"
#include "HubOptions.h"
#include "HubToken.h"
#include "MatrixHub.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Writing to a connection that the other side has closed then fails with EPIPE instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const char* port = std::getenv("HDMI_MATRIX_PORT");
    // An unset variable is passed as nullopt, so the parser can tell it from one set to an empty
    // text.
    const ParsedHubOptions parsed =
        HubOptionsParser::Parse(args, port != nullptr ? std::optional<std::string>(port) : std::nullopt);
    if (!parsed.options) {
        std::fprintf(stderr, "hdmi-matrix-hub: %s\nTry 'hdmi-matrix-hub --help'.\n", parsed.error.c_str());
        return MatrixHub::kExitUsage;
    }
    const HubOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(HubOptionsParser::Help().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("hdmi-matrix-hub %s\n", HDMI_MATRIX_VERSION);
        return 0;
    }
    // Prints the token without starting the hub. The folder has to exist before LoadOrCreate can
    // make the file, so a first run creates both.
    if (options.showToken) {
        const std::string config = options.configPath.empty() ? ConfigFile::DefaultPath() : options.configPath;
        std::string error;
        std::optional<std::string> token;
        if (!config.empty() && ConfigFile(config).EnsureFolder(error))
            token = HubToken::LoadOrCreate(ConfigFile::TokenPathFor(config), error);
        if (!token) {
            std::fprintf(stderr, "hdmi-matrix-hub: %s\n", config.empty() ? "no configuration path" : error.c_str());
            return MatrixHub::kExitFailure;
        }
        // The token goes to standard output alone and errors go to standard error, so a script can
        // capture it.
        std::printf("%s\n", token->c_str());
        return 0;
    }
    MatrixHub hub(options);
    // Run is reached only after Start reports kExitOk; another status becomes the exit code of the
    // process.
    if (const int status = hub.Start(); status != MatrixHub::kExitOk)
        return status;
    return hub.Run();
}
