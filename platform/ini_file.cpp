#include "ini_file.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ini_encoding.h"
#include "ini_store.h"

namespace {

IniFile::ReplaceHook replaceHook;  // main thread only

// Far beyond any real settings file (a few hundred bytes per stream entry), and short of what
// the profile routines would ever be asked to read.
constexpr qint64 kMaxFileBytes = qint64(16) << 20;

// The file's bytes; empty when there is no file. False, with the reason, when something is
// there but cannot be read: permissions, an I/O error, anything but a regular file (a FIFO, a
// device, a folder), a file past the bound.
bool readBytes(const QString& path, QByteArray& bytes, QString& failure)
{
    bytes.clear();
    // Non-blocking: a FIFO must not hold the open up; it is told apart right after.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        failure = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    auto fail = [&](const QString& why) {
        failure = why;
        ::close(fd);
        bytes.clear();
        return false;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("it is not a regular file"));
    // The size is only a hint: the bound holds for what is actually read.
    bytes.reserve(qsizetype(std::min<qint64>(st.st_size, kMaxFileBytes) + 1));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        if (bytes.size() + n > kMaxFileBytes)
            return fail(QStringLiteral("it is larger than %1 MB").arg(kMaxFileBytes >> 20));
        bytes.append(buffer, n);
    }
    ::close(fd);
    return true;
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

QString folded(const QString& name)
{
    return name.toCaseFolded();
}

}  // namespace

// The file's text as sections of lines. Lines before the first header belong to no section.
// Only the first section of a name, and the first key of a name within it, are ever read or
// written, as with the profile routines; everything else is kept as it stands.
struct IniFile::Document {
    struct Section {
        QString header;                    // the header line as written; empty for the prologue
        QStringList body;
        QHash<QString, qsizetype> keys;    // folded key -> first line of it in body
        qsizetype lastEntry = -1;          // last non-blank line of body
    };
    std::vector<Section> sections;         // sections[0]: the prologue
    QHash<QString, std::size_t> byName;    // folded name -> first section of that name
    // Written back as read: the encoding, the line break of the first line, and whether the
    // last line had one. A new file: UTF-8, "\n", a break after every line.
    IniEncoding encoding = IniEncoding::Utf8;
    QString lineBreak = QStringLiteral("\n");
    bool finalBreak = true;
    QString readFailure;  // the file exists but could not be read: never written

    static Document parse(const IniText& file)
    {
        Document d;
        const QString& text = file.text;
        d.encoding = file.encoding;
        if (const qsizetype nl = text.indexOf(QLatin1Char('\n')); nl > 0 && text[nl - 1] == QLatin1Char('\r'))
            d.lineBreak = QStringLiteral("\r\n");
        d.finalBreak = text.isEmpty() || text.endsWith(QLatin1Char('\n'));
        d.sections.emplace_back();
        for (const QString& line : linesOf(text)) {
            if (isSection(line)) {
                const QString name = folded(sectionName(line));
                if (!d.byName.contains(name))
                    d.byName.insert(name, d.sections.size());
                Section s;
                s.header = line;
                d.sections.push_back(std::move(s));
                continue;
            }
            Section& s = d.sections.back();
            const qsizetype at = s.body.size();
            s.body.append(line);
            if (d.sections.size() == 1)
                continue;
            if (!trimBlanks(line).isEmpty())
                s.lastEntry = at;
            if (const auto k = keyOf(line); k && !s.keys.contains(folded(*k)))
                s.keys.insert(folded(*k), at);
        }
        return d;
    }

    const QString* find(const QString& section, const QString& key) const
    {
        const auto sec = byName.constFind(folded(section));
        if (sec == byName.cend())
            return nullptr;
        const Section& s = sections[*sec];
        const auto k = s.keys.constFind(folded(key));
        return k == s.keys.cend() ? nullptr : &s.body[*k];
    }

    void write(const QString& section, const QString& key, const QString& value)
    {
        const QString entry = key + QLatin1Char('=') + encodeValue(value);
        const auto sec = byName.constFind(folded(section));
        if (sec == byName.cend()) {
            // A new section goes at the end, after a blank line unless the file ends with one.
            const QString* last = nullptr;
            for (auto s = sections.rbegin(); s != sections.rend() && !last; ++s)
                last = !s->body.isEmpty() ? &s->body.last() : (s->header.isEmpty() ? nullptr : &s->header);
            if (last && !trimBlanks(*last).isEmpty())
                sections.back().body.append(QString());
            Section s;
            s.header = QLatin1Char('[') + section + QLatin1Char(']');
            s.body.append(entry);
            s.keys.insert(folded(key), 0);
            s.lastEntry = 0;
            byName.insert(folded(section), sections.size());
            sections.push_back(std::move(s));
            return;
        }
        Section& s = sections[*sec];
        if (const auto k = s.keys.constFind(folded(key)); k != s.keys.cend()) {
            s.body[*k] = entry;
            return;
        }
        // After the section's last non-blank line: only blank lines move, so no key's line does.
        const qsizetype at = s.lastEntry + 1;
        s.body.insert(at, entry);
        s.keys.insert(folded(key), at);
        s.lastEntry = at;
    }

    QByteArray bytes() const
    {
        QStringList lines;
        for (const Section& s : sections) {
            if (!s.header.isEmpty())
                lines.append(s.header);
            lines.append(s.body);
        }
        QString text = lines.join(lineBreak);
        if (finalBreak && !lines.isEmpty())
            text += lineBreak;
        if (std::optional<QByteArray> out = encodeIniText(text, encoding))
            return *out;
        // Beyond the code page: UTF-16 LE keeps every character and the profile routines
        // read it too.
        return *encodeIniText(text, IniEncoding::Utf16LE);
    }
};

IniWriteError::IniWriteError(const QString& path, const QString& reason)
    : std::runtime_error(QStringLiteral("Unable to write to %1: %2").arg(path, reason).toStdString()),
      path_(path)
{
}

IniFile::IniFile(QString path) : path_(std::move(path)) {}

IniFile::~IniFile() = default;

bool IniFile::exists() const
{
    return QFileInfo::exists(path_);
}

IniFile::Document IniFile::load() const
{
    QByteArray bytes;
    readFailure_.clear();
    if (!readBytes(path_, bytes, readFailure_))
        bytes.clear();
    Document doc = Document::parse(decodeIniText(bytes));
    doc.readFailure = readFailure_;
    return doc;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    std::optional<Document> fresh;
    const Document& doc = doc_ ? *doc_ : fresh.emplace(load());
    const QString* line = doc.find(section, key);
    return (line ? valueOf(*line) : def).left(maxTextLength);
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
    if (doc_) {
        doc_->write(section, key, value);
        changed_ = true;
        return;
    }
    Document doc = load();
    doc.write(section, key, value);
    store(doc);
}

void IniFile::beginUpdate()
{
    if (!doc_)
        doc_ = std::make_unique<Document>(load());
}

void IniFile::commit()
{
    std::unique_ptr<Document> doc = std::move(doc_);
    const bool changed = std::exchange(changed_, false);
    if (doc && changed)
        store(*doc);
}

void IniFile::store(const Document& doc) const
{
    // A file that could not be read would lose everything in it that this write does not name.
    if (!doc.readFailure.isEmpty())
        throw IniWriteError(path_, QStringLiteral("it could not be read (%1)").arg(doc.readFailure));
    const QByteArray bytes = doc.bytes();
    std::function<bool()> beforeChange;
    if (replaceHook)
        beforeChange = [hook = replaceHook, path = path_] { return hook(path); };
    writeIniFile(path_, bytes, beforeChange);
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
