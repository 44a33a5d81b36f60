#include "ini_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace {

IniFile::ReplaceHook replaceHook;  // main thread only

QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

QStringList linesOf(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& l : lines) {
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString trimBlanks(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// "[name]" -> name; null when the line is no section header.
QString sectionName(const QString& line)
{
    const QString t = trimBlanks(line);
    if (!t.startsWith(QLatin1Char('[')))
        return {};
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    return trimBlanks(t.mid(1, close < 0 ? -1 : close - 1));
}

bool isSection(const QString& line)
{
    return trimBlanks(line).startsWith(QLatin1Char('['));
}

bool isComment(const QString& line)
{
    return trimBlanks(line).startsWith(QLatin1Char(';'));
}

// Key of a "key=value" line (only the first "=" separates them).
std::optional<QString> keyOf(const QString& line)
{
    if (isSection(line) || isComment(line))
        return std::nullopt;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return std::nullopt;
    return trimBlanks(line.left(eq));
}

bool isQuoteChar(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

QString valueOf(const QString& line)
{
    QString v = trimBlanks(line.mid(line.indexOf(QLatin1Char('=')) + 1));
    // A value written with blanks at its ends, or already in quotes, is stored in quotes.
    if (v.size() >= 2 && isQuoteChar(v.front()) && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

QString encodeValue(QString v)
{
    // A line break would split the line and smuggle in keys of its own.
    v.replace(QLatin1String("\r\n"), QLatin1String(" "));
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (v.isEmpty())
        return v;
    const bool needsQuotes = isBlank(v.front()) || isBlank(v.back())
        || (v.size() >= 2 && isQuoteChar(v.front()) && v.back() == v.front());
    return needsQuotes ? QLatin1Char('"') + v + QLatin1Char('"') : v;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the first line of the named section's header, or -1.
qsizetype findSection(const QStringList& lines, const QString& section)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isSection(lines[i]) && sameName(sectionName(lines[i]), section))
            return i;
    }
    return -1;
}

qsizetype sectionEnd(const QStringList& lines, qsizetype header)
{
    qsizetype i = header + 1;
    while (i < lines.size() && !isSection(lines[i]))
        ++i;
    return i;
}

}

IniWriteError::IniWriteError(const QString& path, const QString& reason)
    : std::runtime_error(QStringLiteral("Unable to write to %1: %2").arg(path, reason).toStdString()),
      path_(path)
{
}

bool IniFile::exists() const
{
    return QFileInfo(path_).isFile();
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    const QStringList lines = linesOf(readText(path_));
    const qsizetype header = findSection(lines, section);
    QString result = def;
    if (header >= 0) {
        const qsizetype end = sectionEnd(lines, header);
        for (qsizetype i = header + 1; i < end; ++i) {
            const auto k = keyOf(lines[i]);
            if (k && sameName(*k, key)) {
                result = valueOf(lines[i]);
                break;
            }
        }
    }
    return result.left(maxTextLength);
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const
{
    return parseIniInteger(readString(section, key, QString())).value_or(def);
}

void IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    QStringList lines = linesOf(readText(path_));
    const QString entry = key + QLatin1Char('=') + encodeValue(value);
    qsizetype header = findSection(lines, section);
    if (header < 0) {
        if (!lines.isEmpty() && !trimBlanks(lines.last()).isEmpty())
            lines.append(QString());
        lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        lines.append(entry);
    } else {
        const qsizetype end = sectionEnd(lines, header);
        qsizetype found = -1;
        qsizetype lastEntry = header;
        for (qsizetype i = header + 1; i < end; ++i) {
            if (!trimBlanks(lines[i]).isEmpty())
                lastEntry = i;
            const auto k = keyOf(lines[i]);
            if (found < 0 && k && sameName(*k, key))
                found = i;
        }
        if (found >= 0)
            lines[found] = entry;
        else
            lines.insert(lastEntry + 1, entry);
    }

    QByteArray bytes;
    for (const QString& l : lines) {
        bytes += l.toUtf8();
        bytes += '\n';
    }

    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        throw IniWriteError(path_, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw IniWriteError(path_, reason);
    }
    if (replaceHook && !replaceHook(path_, section, key)) {
        file.cancelWriting();
        throw IniWriteError(path_, QStringLiteral("write refused"));
    }
    if (!file.commit())
        throw IniWriteError(path_, file.errorString());
}

void IniFile::setReplaceHook(ReplaceHook hook)
{
    replaceHook = std::move(hook);
}

std::optional<int> parseIniInteger(const QString& text)
{
    QString t = text;
    bool negative = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t.front() == QLatin1Char('-');
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith(QLatin1Char('$'))) {
        base = 16;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    }
    if (t.isEmpty())
        return std::nullopt;
    for (QChar c : t) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool hexLetter = (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!digit && !(base == 16 && hexLetter))
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong magnitude = t.toULongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    if (base == 16) {
        if (magnitude > 0xFFFFFFFFull)
            return std::nullopt;
        const auto bits = static_cast<uint32_t>(magnitude);
        const auto value = static_cast<int32_t>(negative ? 0u - bits : bits);
        return value;
    }
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    if (magnitude > static_cast<qulonglong>(limit))
        return std::nullopt;
    return static_cast<int>(negative ? -static_cast<long long>(magnitude)
                                     : static_cast<long long>(magnitude));
}
