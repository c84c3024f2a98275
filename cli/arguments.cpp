/*
 * One table of commands drives both the help texts and the parsing of the korvane-cli command
 * line, so a command or option added there is accepted and described alike. Parsing runs in two
 * passes: the first finds the command word, the second runs a QCommandLineParser that knows just
 * that command's options and the common ones. The outcome is an Invocation whose error, help and
 * version members tell the caller how to go on. OptionReader then turns option texts into checked
 * values; it keeps the first complaint and returns a fallback or an empty value, so its error has
 * to be looked at after the reads and before the values are used.
 */
#include "cli/arguments.h"

#include <QRegularExpression>

#include "records/identity.h"

namespace korvane::cli {

namespace {

// Names are stored without dashes, and the first one is what the help prints.
struct OptionEntry {
    QStringList names;
    QString value;  // empty for a switch
    QString help;
};

// The synopsis is written by hand and not derived from options, so a change to one needs the same
// change in the other.
struct CommandEntry {
    QString name;
    QString synopsis;
    QString summary;
    QList<OptionEntry> options;
};

// The options defined here are shared by several commands or, like this one, taken by all of them.
// This one stays out of the table's lists, because make_parser() and help_text() add it
// themselves.
const OptionEntry DIR_OPTION{{QStringLiteral("dir")},
                             QStringLiteral("DIR"),
                             QStringLiteral("Program folder (ledger, station.ini, cache) / 程序文件夹")};
const OptionEntry JSON_OPTION{{QStringLiteral("json")},
                              QString(),
                              QStringLiteral("One JSON object per line on standard output / 输出 JSON 行")};
const OptionEntry PORT_OPTION{{QStringLiteral("port")},
                              QStringLiteral("PORT"),
                              QStringLiteral("The unit's TCP port (default 6000) / 设备 TCP 端口")};
const OptionEntry LABEL_OPTION{{QStringLiteral("label-pdf")},
                               QStringLiteral("FILE"),
                               QStringLiteral("Write the labels into this PDF / 标签写入 PDF 文件")};

const QList<CommandEntry> &commands() {
    // Built on the first call, copying the option constants above, so it must not be reached from
    // another source file's static initializer, which might run before those constants exist.
    // Ranges and defaults in the help strings are plain text: the limits enforced are the ones a
    // caller passes to OptionReader::number().
    static const QList<CommandEntry> list{
        {QStringLiteral("discover"),
         QStringLiteral("discover [--address A] [--seconds S] [--json]"),
         QStringLiteral("List the units that answer discovery / 发现设备"),
         {{{QStringLiteral("address")},
           QStringLiteral("A"),
           QStringLiteral("Broadcast on A's subnet (default 10.10.10.100) / 广播网段")},
          {{QStringLiteral("seconds")},
           QStringLiteral("S"),
           QStringLiteral("Listen S seconds, 1-3600 (default 2) / 监听秒数")},
          JSON_OPTION}},
        {QStringLiteral("show"),
         QStringLiteral("show ADDRESS [--port P] [--json]"),
         QStringLiteral("The unit's network configuration / 读取设备配置"),
         {PORT_OPTION, JSON_OPTION}},
        {QStringLiteral("provision"),
         QStringLiteral("provision ADDRESS [--mac-model M --mac-seq N] [--ip NEW] [--batch-no B --seq S] "
                        "[--label-pdf FILE] [--no-reboot] [--port P] [--json]"),
         QStringLiteral("Provision one unit, as the single panel does / 单台配置写入"),
         {{{QStringLiteral("mac-model")},
           QStringLiteral("M"),
           QStringLiteral("Assign a MAC: model code in hex / 分配 MAC: 型号 (hex)")},
          {{QStringLiteral("mac-seq")},
           QStringLiteral("N"),
           QStringLiteral("Assign a MAC: sequence 0-16777215 / MAC 序号")},
          {{QStringLiteral("ip")}, QStringLiteral("NEW"), QStringLiteral("Assign this IP / 分配 IP")},
          {{QStringLiteral("batch-no")}, QStringLiteral("B"), QStringLiteral("Batch 1-26, 1→A (default 1) / 批次")},
          {{QStringLiteral("seq")},
           QStringLiteral("S"),
           QStringLiteral("Internal code's sequence 1-65535 (default 1) / 序号")},
          LABEL_OPTION,
          {{QStringLiteral("no-reboot")}, QString(), QStringLiteral("Do not reboot after writing / 写入后不重启")},
          PORT_OPTION,
          JSON_OPTION}},
        {QStringLiteral("batch"),
         QStringLiteral("batch --count K --start N [--address A] [--mac-model M] [--base-ip IP] [--batch-no B] "
                        "[--slot ADDRESS]... [--label-pdf FILE] [--json]"),
         QStringLiteral("Provision a batch, hands-free / 批量配置 (自动接续)"),
         {{{QStringLiteral("count")}, QStringLiteral("K"), QStringLiteral("Units, 1-1000 / 数量")},
          {{QStringLiteral("start")}, QStringLiteral("N"), QStringLiteral("First sequence 0-16777215 / 起始序号")},
          {{QStringLiteral("address")},
           QStringLiteral("A"),
           QStringLiteral("The factory address (default 10.10.10.100) / 出厂地址")},
          {{QStringLiteral("mac-model")},
           QStringLiteral("M"),
           QStringLiteral("Assign MACs: model code in hex / 分配 MAC: 型号 (hex)")},
          {{QStringLiteral("base-ip")},
           QStringLiteral("IP"),
           QStringLiteral("Assign IPs from this one up / 分配 IP: 起始 IP")},
          {{QStringLiteral("batch-no")}, QStringLiteral("B"), QStringLiteral("Batch 1-26, 1→A (default 1) / 批次")},
          {{QStringLiteral("slot")},
           QStringLiteral("ADDRESS"),
           QStringLiteral("A slot: this PC's address on its adapter; repeat for each slot / 工位 (本机网卡地址)")},
          LABEL_OPTION,
          JSON_OPTION}},
        {QStringLiteral("ledger"),
         QStringLiteral("ledger [--json] [--since MM-DD] [--status S]"),
         QStringLiteral("The ledger's records / 台账记录"),
         {JSON_OPTION,
          {{QStringLiteral("since")}, QStringLiteral("MM-DD"), QStringLiteral("Records from this day on / 自此日起")},
          {{QStringLiteral("status")}, QStringLiteral("S"), QStringLiteral("Records with this status / 状态")}}},
    };
    return list;
}

// The pointer leads into the static table, so it stays valid and must not be deleted. An empty or
// unknown name gives null, which help_text() and make_parser() both accept.
const CommandEntry *find_command(const QString &name) {
    for (const CommandEntry &c : commands()) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

// A value name is what makes the parser expect a value: --port takes the next word as its value,
// while --json leaves it alone.
QCommandLineOption to_option(const OptionEntry &entry) {
    return entry.value.isEmpty() ? QCommandLineOption(entry.names, entry.help)
                                 : QCommandLineOption(entry.names, entry.help, entry.value);
}

// The parser of one command (or of none), with the options every command takes.
std::unique_ptr<QCommandLineParser> make_parser(const CommandEntry *command) {
    auto parser = std::make_unique<QCommandLineParser>();
    // With this mode -port means the same as --port, instead of a cluster of one-letter options.
    // The first pass in parse_arguments() accepts -dir beside --dir for the same reason.
    parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser->addOption(to_option(DIR_OPTION));
    parser->addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Help / 帮助")));
    parser->addOption(QCommandLineOption(QStringLiteral("version"), QStringLiteral("Version / 版本")));
    if (command) {
        // An option that belongs to another command stays unknown here, so "show --count 3" fails
        // in parse() rather than being silently ignored.
        for (const OptionEntry &o : command->options)
            parser->addOption(to_option(o));
    }
    return parser;
}

QString option_lines(const QList<OptionEntry> &options) {
    QString out;
    for (const OptionEntry &o : options) {
        QString left = QStringLiteral("--") + o.names.first();
        if (!o.value.isEmpty())
            left += QLatin1Char(' ') + o.value;
        // The negative width pads on the right to 18 characters: "--port PORT" has 11 and gets 7
        // spaces. A longer text is not cut, it just pushes its help out of the column.
        out += QStringLiteral("  %1  %2\n").arg(left, -18).arg(o.help);
    }
    return out;
}

}  // namespace

QStringList command_names() {
    QStringList names;
    for (const CommandEntry &c : commands())
        names << c.name;
    return names;
}

// An empty or unknown command gives the general text with the command list; a known one gives its
// synopsis, summary and options, with --dir added last.
QString help_text(const QString &command) {
    const CommandEntry *entry = find_command(command);
    if (!entry) {
        QString out = QStringLiteral(
            "Usage: korvane-cli [--dir DIR] COMMAND [OPTIONS]\n"
            "The Korvane Production Tool from a terminal or a script / 命令行生产工具\n\nCommands / 命令:\n");
        for (const CommandEntry &c : commands())
            out += QStringLiteral("  %1  %2\n").arg(c.name, -10).arg(c.summary);
        out += QStringLiteral("\nOptions / 选项:\n") + option_lines({DIR_OPTION});
        out += QStringLiteral("  %1  %2\n").arg(QStringLiteral("--help, -h"), -18).arg(QStringLiteral("Help / 帮助"));
        out += QStringLiteral("  %1  %2\n").arg(QStringLiteral("--version"), -18).arg(QStringLiteral("Version / 版本"));
        out += QStringLiteral(
            "\n'korvane-cli help COMMAND' describes a command / 查看命令说明.\n"
            "Exit status / 退出码: 0 done 完成, 1 a unit failed 设备失败, 2 bad usage 用法错误,\n"
            "  3 refused before anything was sent 未发送即拒绝, 130 interrupted 已中断.\n");
        return out;
    }
    // The three texts go into a single arg() call, which fills the places at once, so a percent
    // sign in one of them is not taken for a place marker.
    return QStringLiteral("Usage: korvane-cli [--dir DIR] %1\n%2\n\nOptions / 选项:\n%3")
        .arg(entry->synopsis, entry->summary, option_lines(entry->options + QList<OptionEntry>{DIR_OPTION}));
}

// The parser member is set only once the command is known or absent. After the help word or an
// unknown command it is not, so error and help must be checked before any option is read. The
// first argument is taken to be the program's name.
Invocation parse_arguments(const QStringList &arguments) {
    Invocation out;
    // A first pass finds the command: the first word that is not an option or --dir's value.
    QString command;
    QStringList rest;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        // The value of --dir is stepped over so that a folder is not mistaken for the command. The
        // --dir=X form is one word and is skipped as an option below. No other option's value is
        // skipped: in "--port 6000 show" the word 6000 would be taken as the command. If --dir is
        // the last word the loop simply ends, and parse() reports the missing value.
        if (a == QLatin1String("--dir") || a == QLatin1String("-dir")) {
            ++i;
            continue;
        }
        if (a.startsWith(QLatin1Char('-')))
            continue;
        command = a;
        break;
    }
    // The help word is not in the table and is answered without a parser. "help show" gives the
    // command show, "help" alone an empty one, and an unknown name sets error while help stays
    // true.
    if (command == QLatin1String("help")) {
        out.help = true;
        const int at = arguments.indexOf(command);
        out.command = at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
        if (!out.command.isEmpty() && !find_command(out.command))
            out.error = QStringLiteral("unknown command '%1' / 未知命令").arg(out.command);
        return out;
    }
    const CommandEntry *entry = command.isEmpty() ? nullptr : find_command(command);
    if (!command.isEmpty() && !entry) {
        out.error = QStringLiteral("unknown command '%1' / 未知命令 (%2)").arg(command, command_names().join(", "));
        return out;
    }
    out.command = command;
    out.parser = make_parser(entry);
    // Unlike process(), parse() neither prints nor exits, so errors, help and version all go back
    // to the caller. Its errors come first: a bad option next to --help is reported as an error.
    if (!out.parser->parse(arguments)) {
        out.error = out.parser->errorText();
        return out;
    }
    out.help = out.parser->isSet(QStringLiteral("help"));
    out.version = out.parser->isSet(QStringLiteral("version"));
    // Returning before the checks below lets "--help" work without a command and "show --help"
    // without an address.
    if (out.help || out.version)
        return out;
    if (!entry) {
        out.error = QStringLiteral("no command given / 未指定命令");
        return out;
    }
    // The command word itself, then what the command takes.
    const QStringList positional = out.parser->positionalArguments().mid(1);
    const bool takes_address = command == QLatin1String("show") || command == QLatin1String("provision");
    if (positional.size() > (takes_address ? 1 : 0))
        out.error = QStringLiteral("unexpected argument '%1' / 多余参数").arg(positional.value(takes_address ? 1 : 0));
    return out;
}

// The fallback stands in only for an option that was not given; one given with an empty value
// returns that empty text.
QString OptionReader::text(const QString &name, const QString &fallback) const {
    return parser_.isSet(name) ? parser_.value(name) : fallback;
}

// Later complaints are dropped, so the user sees the first one in the order in which the caller
// reads the options.
void OptionReader::refuse(const QString &why) {
    if (error_.isEmpty())
        error_ = why;
}

// A malformed address also returns the fallback, so the result alone does not tell it from an
// absent option; the recorded error does.
QString OptionReader::address(const QString &name, const QString &fallback) {
    if (!parser_.isSet(name))
        return fallback;
    const QString value = parser_.value(name).trimmed();
    if (!parse_ipv4(value)) {
        refuse(QStringLiteral("--%1: '%2' is not an IPv4 address / 不是有效的 IP 地址").arg(name, value));
        return fallback;
    }
    return value;
}

// Both limits are inclusive and the text is read as decimal. With limits 1 and 1000, "1000" passes
// while "0", "1001", "12x" and an empty value are refused. The fallback itself is not checked
// against the limits.
qint64 OptionReader::number(const QString &name, qint64 minimum, qint64 maximum, qint64 fallback) {
    if (!parser_.isSet(name))
        return fallback;
    bool ok = false;
    const qint64 value = parser_.value(name).trimmed().toLongLong(&ok);
    if (!ok || value < minimum || value > maximum) {
        refuse(QStringLiteral("--%1: '%2' is not a number from %3 to %4 / 超出范围")
                   .arg(name, parser_.value(name))
                   .arg(minimum)
                   .arg(maximum));
        return fallback;
    }
    return value;
}

// An empty result means either that the option is absent or that its code was refused; only the
// second records an error.
std::optional<quint8> OptionReader::model_code(const QString &name) {
    if (!parser_.isSet(name))
        return std::nullopt;
    const std::optional<quint8> code = parse_model_code(parser_.value(name));
    if (!code)
        refuse(QStringLiteral("--%1: '%2' is not a model code in hex / 无效型号代码").arg(name, parser_.value(name)));
    return code;
}

QString OptionReader::positional_address(const QString &what) {
    // Position 0 holds the command word. value() gives an empty string when there is no second
    // word, so a missing address ends in the refusal below.
    const QString value = parser_.positionalArguments().value(1).trimmed();
    if (value.isEmpty()) {
        refuse(QStringLiteral("%1: ADDRESS missing / 缺少设备地址").arg(what));
        return QString();
    }
    if (!parse_ipv4(value)) {
        refuse(QStringLiteral("ADDRESS: '%1' is not an IPv4 address / 不是有效的 IP 地址").arg(value));
        return QString();
    }
    return value;
}

QString OptionReader::month_day(const QString &name) {
    if (!parser_.isSet(name))
        return QString();
    const QString value = parser_.value(name).trimmed();
    static const QRegularExpression form(QStringLiteral("^(\\d\\d)-(\\d\\d)$"));
    const QRegularExpressionMatch m = form.match(value);
    // Without a match both numbers become 0, which is out of range, so the one test below covers a
    // wrong form as well as a wrong number: "3-5" fails for its single digits, "13-01" for its
    // month.
    const int month = m.hasMatch() ? m.captured(1).toInt() : 0;
    const int day = m.hasMatch() ? m.captured(2).toInt() : 0;
    if (month < 1 || month > 12 || day < 1 || day > 31) {
        refuse(QStringLiteral("--%1: '%2' is not a day as MM-DD / 日期格式应为 MM-DD").arg(name, value));
        return QString();
    }
    return value;
}

}  // namespace korvane::cli
