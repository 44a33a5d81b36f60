/*
 * Table-driven checks of the text and time helpers, each case pairing an input with the exact
 * string expected back. A fake connectivity service counts its calls so the test can see that the
 * connection check queries it every time. A fixture then builds folders, files and symbolic links
 * inside a fresh temporary directory to pin down when PastaVazia reports a folder as empty,
 * creates it, or treats a failure as empty.
 */
#include "connectivity.h"
#include "funcoes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <climits>
#include <gtest/gtest.h>

namespace {

// The cases show the rule: characters with a code of 32 or less are stripped from the start, then
// the text is left-filled to tamanho or cut to its first tamanho units. For example, "  7" becomes
// "7", then "07". A zero or negative length gives an empty string.
TEST(CompletaEsquerda, TrimsTheStartThenCutsOrFills)
{
    struct Case {
        QString texto;
        QChar caractere;
        int tamanho;
        QString result;
    } cases[] = {
        {"  7", '0', 2, "07"},
        {"123", '0', 2, "12"},       // an over-long text loses its end
        {"ab ", 'x', 5, "xxab "},    // the trailing blank stays and counts
        {"", '0', 2, "00"},
        {"ab", 'x', 2, "ab"},
        {"ab", 'x', 0, ""},
        {"ab", 'x', -3, ""},
        {QString("\t\r\n\x1F ") + "z", '*', 3, "**z"},  // control characters go too
        {QString(QChar(0x00A0)) + "z", '*', 3, QString("*") + QChar(0x00A0) + "z"},  // not <= 32
        {"   ", '0', 2, "00"},
        {"a  b", '.', 6, "..a  b"},
        // UTF-16 units: a character outside the basic plane counts as two.
        {QString::fromUtf8("\xF0\x9F\x98\x80"), '-', 3, QString("-") + QString::fromUtf8("\xF0\x9F\x98\x80")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompletaEsquerda(c.texto, c.caractere, c.tamanho), c.result)
            << qPrintable(c.texto) << " " << c.tamanho;
}

// Each accented letter in the list maps to one plain letter of the same case. Letters outside the
// list, such as è or ñ, pass through unchanged.
TEST(RemoveAcentos, MapsEachPortugueseLetterKeepingItsCase)
{
    const QString from = QString::fromUtf8("àâáãÃÁÂÀéêÊÉíÍõôóÕÓÔúüÚÜçÇºª");
    const QString to = "aaaaAAAAeeEEiIoooOOOuuUUcCoa";
    EXPECT_EQ(RemoveAcentos(from), to);

    struct Case {
        const char* texto;
        const char* result;
    } cases[] = {
        {"Programação São João", "Programacao Sao Joao"},
        {"Nº 1ª", "No 1a"},
        {"Crème", "Crème"},
        {"èìòùäöñÑÈ", "èìòùäöñÑÈ"},
        {"", ""},
        {"ASCII only 123", "ASCII only 123"},
    };
    for (const Case& c : cases) {
        const QString result = RemoveAcentos(QString::fromUtf8(c.texto));
        EXPECT_EQ(result, QString::fromUtf8(c.result)) << c.texto;
        // The length never changes, so every mapping replaces one UTF-16 unit with exactly one
        // other.
        EXPECT_EQ(result.size(), QString::fromUtf8(c.texto).size());
    }
}

// Hours and minutes come from division and remainder by 60, and each part is cut to two
// characters. For example, INT_MAX gives 35791394 hours with remainder 7, so "35:07". INT_MIN
// gives "-35791394" and "-8", so "-3:-8".
TEST(MinutosParaHora, FormatsHoursAndMinutesOfTwoCharacters)
{
    struct Case {
        int minutos;
        const char* result;
    } cases[] = {
        {0, "00:00"},    {65, "01:05"},   {605, "10:05"},  {1439, "23:59"},
        {1440, "24:00"}, {6000, "10:00"},  // hours "100" cut to two characters
        {59, "00:59"},   {-65, "-1:-5"},  {-600, "-1:00"},  // "-10" cut to "-1"
        {INT_MAX, "35:07"}, {INT_MIN, "-3:-8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MinutosParaHora(c.minutos), c.result) << c.minutos;
}

// No answer is cached: flipping the fake between the calls changes the result, and the fake
// records both calls.
TEST(IsConectado, AsksTheServiceOnEveryCall)
{
    FakeConnectivity conexao(true);
    EXPECT_TRUE(IsConectado(conexao));
    conexao.setConnected(false);
    EXPECT_FALSE(IsConectado(conexao));
    EXPECT_EQ(conexao.calls(), 2);
}

// Every test gets its own empty temporary directory, and at() builds paths inside it.
class PastaVaziaTest : public ::testing::Test {
protected:
    QString at(const QString& name) const { return root.filePath(name); }
    void touch(const QString& path) const
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Both spellings of a folder path answer alike.
    void expectBoth(const QString& folder, bool empty) const
    {
        EXPECT_EQ(PastaVazia(folder), empty) << qPrintable(folder);
        EXPECT_EQ(PastaVazia(folder + "/"), empty) << qPrintable(folder) << "/";
    }
    QTemporaryDir root;
};

// The folder is reported empty whether or not its path ends in a slash, and it exists on disk
// afterwards.
TEST_F(PastaVaziaTest, MissingFolderIsCreatedAndEmpty)
{
    EXPECT_TRUE(PastaVazia(at("Horas")));
    EXPECT_TRUE(QFileInfo(at("Horas")).isDir());
    EXPECT_TRUE(PastaVazia(at("Audios/")));
    EXPECT_TRUE(QFileInfo(at("Audios")).isDir());
}

// Only the last level is created. Making "a/b" fails because "a" is missing, and that failure,
// like a plain file standing where the folder should be, is reported as empty.
TEST_F(PastaVaziaTest, OnlyOneLevelIsCreatedAndAFailureCountsAsEmpty)
{
    EXPECT_TRUE(PastaVazia(at("a/b")));
    EXPECT_FALSE(QFileInfo::exists(at("a")));
    touch(at("plainfile"));
    EXPECT_TRUE(PastaVazia(at("plainfile")));  // a file where the folder should be
}

// Only entries directly inside the folder count. A file nested in subfolders leaves it empty,
// while a hidden file, a name without an extension, or a dangling link makes it non-empty. A link
// that points to a folder does not count.
TEST_F(PastaVaziaTest, FilesOfEveryKindCountSubfoldersDoNot)
{
    QDir(root.path()).mkpath("subs/one/deeper");
    QDir(root.path()).mkpath("subs/two");
    touch(at("subs/one/deeper/file.mp3"));
    expectBoth(at("subs"), true);

    QDir(root.path()).mkdir("hidden");
    touch(at("hidden/.oculto"));
    expectBoth(at("hidden"), false);

    QDir(root.path()).mkdir("noext");
    touch(at("noext/H10M05"));
    expectBoth(at("noext"), false);

    QDir(root.path()).mkdir("broken");
    // The link target does not exist, so this entry is a broken link.
    ASSERT_TRUE(QFile::link(at("nowhere"), at("broken/link.mp3")));
    expectBoth(at("broken"), false);

    QDir(root.path()).mkdir("dirlink");
    ASSERT_TRUE(QFile::link(at("subs"), at("dirlink/to-subs")));
    expectBoth(at("dirlink"), true);
}

// A link standing in place of the folder is followed, so the folder it points to is what gets
// tested.
TEST_F(PastaVaziaTest, LinkToAFolderCountsAsTheFolder)
{
    QDir(root.path()).mkdir("real");
    ASSERT_TRUE(QFile::link(at("real"), at("Comerciais")));
    expectBoth(at("Comerciais"), true);
    touch(at("real/spot.mp3"));
    expectBoth(at("Comerciais"), false);
}

}
