#include "CMyQuilApp.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace {

constexpr int kBadUsage = 2;

// The options that QApplication takes for itself (Qt's, its widgets' and its
// X11 platform's). The panel's parser knows them, unshown, so that it can
// refuse anything else before the toolkit starts: a wrong command line needs
// no display to be told so. The toolkit still reads and takes them itself.
constexpr const char* kToolkitOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry", "qwindowtitle",
    "title", "qwindowicon", "icon", "session", "display", "name", "visual", "style", "stylesheet", "qmljsdebugger",
};
constexpr const char* kToolkitFlags[] = {"reverse", "testability", "nograb", "dograb", "widgetcount"};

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
    // -platform is one option, as the toolkit reads it, not -p -l -a ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        "Control panel for the HDMI 2.0 8x8 Matrix switcher: routes its inputs to its\n"
        "outputs, sets the EDID each input presents, the network settings and the name\n"
        "of the device, over a serial port.");
    const QCommandLineOption help({"h", "help"}, "Display this help and exit.");
    const QCommandLineOption version({"v", "version"}, "Display the version and exit.");
    parser.addOptions({help, version});
    for (const char* name : kToolkitOptionsWithValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kToolkitFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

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

    // Every option is answered or refused before the toolkit starts, so none
    // of that needs a display.
    if (const auto status = Answer(Parse(arguments)))
        return *status;
    CMyQuilApp app(argc, argv);
    return app.Run();
}
