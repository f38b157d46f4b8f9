// A PDF's page tree may claim far more pages than the file holds. kov-ocr
// walks the claimed pages one by one without listing them first, so a few
// hundred bytes claiming two billion pages end at the first missing page
// instead of filling 8 GB with page numbers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "console_support.h"
#include "platform/platform.h"

namespace {

using console_support::TempDir;
using console_support::TempHome;

// One real page; the page tree's /Count says 2000000000.
std::string claimed_pages_pdf() {
    const std::string content = "BT /F1 24 Tf 20 40 Td (PAGE 4242) Tj ET";
    return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
           "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 2000000000>>endobj\n"
           "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Contents 4 0 R"
           "/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
           "4 0 obj<</Length " + std::to_string(content.size()) + ">>stream\n" + content +
           "\nendstream endobj\n5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n"
           "trailer<</Root 1 0 R>>\n%%EOF\n";
}

TEST(ClaimedPages, TwoBillionClaimedPagesEndAtTheFirstMissingOne) {
#ifdef _WIN32
    GTEST_SKIP() << "the address-space limit is set with the shell's ulimit";
#else
    TempHome home("v4-ch");
    TempDir files;
    const std::filesystem::path pdf = files.path() / "claims.pdf";
    std::ofstream(pdf, std::ios::binary) << claimed_pages_pdf();

    // 6 GB of address space holds a recognition and is far below a list of
    // two billion page numbers (8 GB, 12 GB while it grows). Sanitizer builds reserve terabytes of
    // shadow memory up front and run without the limit.
#if defined(__SANITIZE_ADDRESS__)
    const QString limit = QStringLiteral("");
#else
    const QString limit = QStringLiteral("ulimit -v 6291456; ");
#endif
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", QString::fromStdString(kov::path_to_utf8(home.root())));
    process.setProcessEnvironment(env);
    const QString tool = QString::fromStdString(kov::path_to_utf8(std::filesystem::path(KOV_BIN_DIR) / "kov-ocr"));
    process.start("/bin/sh", {"-c", limit + "exec \"$0\" \"$1\"", tool, QString::fromStdString(pdf.string())});
    ASSERT_TRUE(process.waitForFinished(180000));
    const std::string err = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(process.exitCode(), 1) << err;
    // The input fails for its missing second page, not for want of memory.
    EXPECT_EQ(err.find("bad_alloc"), std::string::npos) << err;
    EXPECT_EQ(err.find("内存"), std::string::npos) << err;
    const std::size_t named = err.find("claims.pdf: ");
    ASSERT_NE(named, std::string::npos) << err;
    EXPECT_NE(err.find('2', named), std::string::npos) << "the message names the missing page: " << err;
#endif
}

}  // namespace
