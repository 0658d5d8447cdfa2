#include "CMyQuilApp.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace {

constexpr int kBadUsage = 2;

// The panel reads no option of its own but these two; the toolkit's own
// options (-platform, -style, ...) are the toolkit's business.
struct PanelOptions {
    bool parsed = false;
    bool help = false;
    bool version = false;
    QString error;
    QString helpText;
};

PanelOptions Parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Control panel for the HDMI 2.0 8x8 Matrix switcher: routes its inputs to its\n"
        "outputs, sets the EDID each input presents, the network settings and the name\n"
        "of the device, over a serial port.");
    const QCommandLineOption help({"h", "help"}, "Display this help and exit.");
    const QCommandLineOption version({"v", "version"}, "Display the version and exit.");
    parser.addOptions({help, version});

    PanelOptions options;
    options.parsed = parser.parse(arguments);
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    options.error = parser.errorText();
    // Qt's usage line names argv[0] as typed (a build path, say); the manual page
    // made from this text must name the installed program.
    options.helpText = parser.helpText();
    options.helpText.replace(0, options.helpText.indexOf('\n'), "Usage: MyQuil [options]");
    return options;
}

// The exit status when the options are answered here; nothing when the panel starts.
std::optional<int> Answer(const PanelOptions& options)
{
    if (!options.parsed) {
        std::fprintf(stderr, "MyQuil: %s\nTry 'MyQuil --help'.\n", qPrintable(options.error));
        return kBadUsage;
    }
    if (options.help) {
        std::fputs(qPrintable(options.helpText), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs("MyQuil " QUIL_VERSION "\n", stdout);
        return 0;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // --help and --version are answered before the toolkit starts, so they need
    // no display.
    PanelOptions options = Parse(arguments);
    if (options.parsed) {
        if (const auto status = Answer(options))
            return *status;
    }

    CMyQuilApp app(argc, argv);
    // What did not parse may have been the toolkit's own options, which it has
    // taken out of the arguments by now. Anything else left is refused before
    // a window opens.
    if (!options.parsed) {
        options = Parse(app.arguments());
        if (const auto status = Answer(options))
            return *status;
    }
    return app.Run();
}
