/*
 * Checks how a local model file is installed into a pack's folder and how a refused or failed
 * install is reported. The fixture points LOCALAPPDATA into a fresh temporary folder, so the
 * imports write there. A typical test prepares a source file, calls import_local_file, and then
 * looks at the target, the source or the pack folder to see what changed. Expected failures go
 * through import_message, which turns the DownloadError into its text for comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "models/catalogue.h"
#include "models/download.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace models_test;

class ImportTest : public ::testing::Test {
protected:
    // Must stay above lad: members are built in order, and lad's value is made from tmp.path(). On
    // the way out the variable is put back before the folder is removed.
    TempDir tmp;
    ScopedEnv lad{"LOCALAPPDATA", (tmp.path() / "appdata").string()};

    // The program folder of the test binary is not looked at.
    models::PackFolders folders() const { return {models::app_dir() / "models", tmp.path() / "program"}; }
    fs::path det_target() const { return models::pack_root("v4-ch") / "ch_PP-OCRv4_det_mobile.onnx"; }
    // Catches DownloadError alone, so an exception of another type reaches GoogleTest and fails
    // the test there. An import that succeeds is recorded as a failure, and the empty text
    // returned then fails the caller's comparison too.
    std::string import_message(std::string_view kind, const fs::path& src) const {
        try {
            models::import_local_file("v4-ch", kind, src);
        } catch (const models::DownloadError& e) {
            return e.what();
        }
        ADD_FAILURE() << "the import did not fail";
        return {};
    }
};

TEST_F(ImportTest, StoresTheFileUnderItsCatalogueNameInTheUserPackFolder) {
    // The spaces, brackets and other extension show that the stored name owes nothing to the
    // source's name.
    const fs::path src = tmp.path() / "downloads" / "some model (1).bin";
    write_file(src, "model bytes");
    const fs::path installed = models::import_local_file("v4-ch", "det", src);
    EXPECT_EQ(installed, tmp.path() / "appdata" / "KOV-OCR" / "models" / "v4-ch" / "ch_PP-OCRv4_det_mobile.onnx");
    EXPECT_EQ(read_file(installed), "model bytes");
    EXPECT_EQ(read_file(src), "model bytes");
    EXPECT_TRUE(part_files(models::pack_root("v4-ch")).empty());
}

TEST_F(ImportTest, ReplacesAnEarlierFile) {
    // The old file is longer than the new one: writing 3 bytes over its start without truncating
    // would leave 4997 old ones behind.
    write_file(det_target(), std::string(5000, 'o'));
    const fs::path src = tmp.path() / "new.onnx";
    write_file(src, "new");
    models::import_local_file("v4-ch", "det", src);
    EXPECT_EQ(read_file(det_target()), "new");
}

TEST_F(ImportTest, AFileOfTheCatalogueSizeCompletesThePack) {
    for (const models::ModelFile& f : models::PACKS.at("v5-multi").files) {
        const fs::path src = tmp.path() / ("src-" + f.kind);
        write_file(src, "");
        // Gives the file its catalogue length, filled with zeros. The pack is still expected to be
        // ready, so readiness rests on the size and not on a checksum.
        fs::resize_file(src, static_cast<std::uintmax_t>(f.size));
        models::import_local_file("v5-multi", f.kind, src);
    }
    const models::PackState state = models::inspect_pack(models::PACKS.at("v5-multi"), folders());
    EXPECT_TRUE(state.ready);
    EXPECT_EQ(state.root, models::pack_root("v5-multi"));
}

struct KindCase {
    const char* case_name;
    const char* kind;
};

class ImportKind : public ImportTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ImportKind, AKindThePackLacksIsRefused) {
    const fs::path src = tmp.path() / "m.onnx";
    // The source exists, so the refusal can only come from the kind. The pack folder must not even
    // be created.
    write_file(src, "x");
    EXPECT_EQ(import_message(GetParam().kind, src), "PP-OCRv4 中英 没有 " + std::string(GetParam().kind) + " 这一类模型。");
    EXPECT_FALSE(fs::exists(models::pack_root("v4-ch")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImportKind,
                         ::testing::Values(KindCase{"unknown", "xyz"}, KindCase{"empty", ""},
                                           KindCase{"upper_case", "DET"}),
                         CaseName());

struct SourceCase {
    const char* case_name;
    const char* relative;  // under the temp folder
    bool make_folder;
};

class ImportSource : public ImportTest, public ::testing::WithParamInterface<SourceCase> {};

// The kind is valid here, which leaves the source as the reason. A missing path and a folder give
// the same message.
TEST_P(ImportSource, ASourceThatIsNoRegularFileIsRefused) {
    const fs::path src = tmp.path() / GetParam().relative;
    if (GetParam().make_folder) fs::create_directories(src);
    EXPECT_EQ(import_message("det", src), "文件不存在：" + kov::native_path_text(src));
    EXPECT_FALSE(fs::exists(det_target()));
}

INSTANTIATE_TEST_SUITE_P(Sources, ImportSource,
                         ::testing::Values(SourceCase{"missing", "nowhere/m.onnx", false},
                                           SourceCase{"folder", "a folder.onnx", true}),
                         CaseName());

TEST_F(ImportTest, CopyingTheFileOntoItselfIsRefusedAndKeepsIt) {
    write_file(det_target(), "the only copy");
    const std::string message = import_message("det", det_target());
    EXPECT_TRUE(message.starts_with("写入文件失败：")) << message;
    EXPECT_EQ(read_file(det_target()), "the only copy");

    // The same through a link from somewhere else.
    const fs::path link = tmp.path() / "link.onnx";
    // The skip stands after the direct case, so that one is checked even where links cannot be
    // made.
    if (const std::string why = symlinks_unavailable(tmp.path()); !why.empty()) GTEST_SKIP() << why;
    fs::create_symlink(det_target(), link);
    // The two paths differ as text, so the import has to notice that both lead to one file.
    EXPECT_TRUE(import_message("det", link).starts_with("写入文件失败："));
    EXPECT_EQ(read_file(det_target()), "the only copy");
}

TEST_F(ImportTest, ASourceNamedLikeTheTemporaryIsNotDestroyed) {
    fs::path part = det_target();
    // Appends to the file name itself, where /= would add a path component: the result ends in
    // ".onnx.part".
    part += ".part";
    write_file(part, "precious");
    EXPECT_TRUE(import_message("det", part).starts_with("写入文件失败："));
    EXPECT_EQ(read_file(part), "precious");
}

TEST_F(ImportTest, ALinkUnderTheCatalogueNameIsReplacedNotWrittenThrough) {
    const fs::path outside = tmp.path() / "outside.onnx";
    write_file(outside, "outside");
    fs::create_directories(models::pack_root("v4-ch"));
    if (const std::string why = symlinks_unavailable(tmp.path()); !why.empty()) GTEST_SKIP() << why;
    fs::create_symlink(outside, det_target());
    const fs::path src = tmp.path() / "src.onnx";
    write_file(src, "imported");
    models::import_local_file("v4-ch", "det", src);
    EXPECT_EQ(read_file(outside), "outside");
    // symlink_status looks at the entry itself. Plain is_regular_file(path) would follow a link
    // and be true even if the link were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(det_target())));
    EXPECT_EQ(read_file(det_target()), "imported");
}

TEST_F(ImportTest, AFolderUnderTheCatalogueNameFailsAndStays) {
    // write_file creates the parent folders, so this turns the target name into a folder with
    // content, which a file cannot replace.
    write_file(det_target() / "inner", "inner");
    const fs::path src = tmp.path() / "src.onnx";
    write_file(src, "imported");
    EXPECT_TRUE(import_message("det", src).starts_with("写入文件失败："));
    EXPECT_EQ(read_file(det_target() / "inner"), "inner");
    EXPECT_TRUE(part_files(models::pack_root("v4-ch")).empty());
}

TEST_F(ImportTest, AZeroByteSourceIsCopiedAndCountsAsMissing) {
    const fs::path src = tmp.path() / "empty.onnx";
    write_file(src, "");
    models::import_local_file("v4-ch", "det", src);
    EXPECT_EQ(fs::file_size(det_target()), 0u);
    // The import itself succeeds, yet det is listed beside rec and cls, which were never imported:
    // a file of length 0 does not count as present.
    EXPECT_EQ(models::inspect_pack(models::PACKS.at("v4-ch"), folders()).missing, (std::vector<std::string>{"det", "rec", "cls"}));
}

}  // namespace
