#pragma once
// The command line's grammar: the subcommands, their options and help texts (English and
// Chinese, as the window's texts are Chinese), parsed with QCommandLineParser. Values
// are checked here, so that a command never starts with an address that is not one or
// a number out of range; a refusal names the option.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace korvane::cli {

struct Invocation {
    QString command;  // empty with --help / --version alone
    std::unique_ptr<QCommandLineParser> parser;
    QString error;         // bad usage: the one line that says why
    bool help = false;     // --help, -h or "help [COMMAND]"
    bool version = false;  // --version
};

// Parses the whole argument list (the program's name first).
Invocation parse_arguments(const QStringList &arguments);

// The help text: the overview without a command, else that command's.
QString help_text(const QString &command);
QStringList command_names();

// Reads checked values off a parsed command line; the first bad value is kept in
// error() (naming its option) and later reads give their defaults.
class OptionReader {
public:
    explicit OptionReader(const QCommandLineParser &parser) : parser_(parser) {}

    bool is_set(const QString &name) const { return parser_.isSet(name); }
    QString text(const QString &name, const QString &fallback = QString()) const;
    // A dotted IPv4 address.
    QString address(const QString &name, const QString &fallback = QString());
    // A whole number from `minimum` to `maximum`.
    qint64 number(const QString &name, qint64 minimum, qint64 maximum, qint64 fallback);
    // A model code in hexadecimal ("01", "0x2A").
    std::optional<quint8> model_code(const QString &name);
    // The positional ADDRESS of show and provision.
    QString positional_address(const QString &what);
    // "MM-DD".
    QString month_day(const QString &name);

    // Records a refusal of the caller's own (options that go together).
    void refuse(const QString &why);
    const QString &error() const { return error_; }

private:
    const QCommandLineParser &parser_;
    QString error_;
};

}  // namespace korvane::cli
