// MD5 of strings, files, gzip files, ".rbz" members and archive members, and
// the keyed request digest against its shared known answers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "hash/file_hash.h"
#include "hash/md5.h"
#include "hash/signing.h"
#include "platform/process.h"
#include "scratch.h"

using grn::hash::add_file;
using grn::hash::add_file_in_zip;
using grn::hash::keyed_digest;
using grn::hash::Md5;
using grn::hash::md5_hex;
using testfiles::make_gzip;
using testfiles::make_zip;
using testfiles::write_file;

namespace {

// The digest of no bytes at all, so it is also what remains when a lookup fails and adds nothing.
const char kEmptyDigest[] = "d41d8cd98f00b204e9800998ecf8427e";

// Returns a digest even when the file is not found, so callers can check that a failed lookup left
// the sum untouched. The Md5 is used without begin(), which relies on a new object being ready to
// add to.
std::string digest_of_file(const std::string& path, bool* found) {
    Md5 md5;
    *found = add_file(md5, path);
    return md5.end_hex();
}

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
    const std::pair<std::string, const char*> cases[] = {
        {"", kEmptyDigest},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {std::string(80, ' ').replace(0, 80, "1234567890123456789012345678901234567890"
                                             "1234567890123456789012345678901234567890"),
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases) EXPECT_EQ(md5_hex(text), digest) << text;
}

TEST(Md5, PiecesAddUpToTheWhole) {
    Md5 md5;
    // The empty piece must change nothing, so the four pieces amount to "abc".
    for (const char* piece : {"a", "", "b", "c"}) md5.add(std::string_view(piece));
    EXPECT_EQ(md5.end_hex(), "900150983cd24fb0d6963f7d28e17f72");
    // begin() after a finished digest has to drop the old sum; otherwise "abc" would still show in
    // the next result.
    md5.begin();
    EXPECT_EQ(md5.end_hex(), kEmptyDigest);
}

class FileHash : public testfiles::ScratchFolder {};

TEST_F(FileHash, GzipFilesHashAsTheirContent) {
    std::string content;
    // Makes 208,890 bytes: six fixed characters in each of 20,000 lines, plus 88,890 digits. That
    // is long enough to exercise more than a single short read.
    for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\n";
    write_file("plain.lsp", content);
    make_gzip("packed.lsp", content);
    write_file("empty.lsp", "");
    bool found = false;
    EXPECT_EQ(digest_of_file("plain.lsp", &found), md5_hex(content));
    EXPECT_TRUE(found);
    // The file on disk holds gzip bytes under an ordinary .lsp name, yet the digest must be that
    // of the unpacked text. The upper-case spelling has to find it too.
    EXPECT_EQ(digest_of_file("PACKED.LSP", &found), md5_hex(content));
    EXPECT_TRUE(found);
    // An empty file and a missing one give the same digest, so only the found flag tells them
    // apart.
    EXPECT_EQ(digest_of_file("empty.lsp", &found), kEmptyDigest);
    EXPECT_TRUE(found);
}

TEST_F(FileHash, MissingFilesAreLookedForInRbzArchives) {
    // An archive stands in for the folder of the same name beside it, and its members repeat that
    // folder's name. So grndata\cars\x.lsp is member cars/x.lsp of grndata\cars.rbz, and a deeper
    // path such as grndata\cars\sub\y.lsp still belongs to cars.rbz. A bare x.lsp has no folder
    // from which to name an archive.
    make_zip("grndata\\cars.rbz", {{"CARS/X.LSP", "in cars.rbz"}, {"cars/sub/y.lsp", "y"}});
    make_zip("Physics.rbz", {{"Physics/c_xsara/common.lsp", "xsara"}});
    struct Case {
        const char* path;
        bool found;
        std::string digest;
    };
    const Case cases[] = {
        {"grndata\\cars\\x.lsp", true, md5_hex("in cars.rbz")},
        {"grndata\\cars\\sub\\y.lsp", true, md5_hex("y")},
        {"physics\\C_Xsara\\common.lsp", true, md5_hex("xsara")},
        {"grndata\\cars\\missing.lsp", false, kEmptyDigest},
        {"nofolder\\x.lsp", false, kEmptyDigest},
        {"x.lsp", false, kEmptyDigest},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the check below cannot pass on a
        // leftover value.
        bool found = !c.found;
        EXPECT_EQ(digest_of_file(c.path, &found), c.digest) << c.path;
        EXPECT_EQ(found, c.found) << c.path;
    }
}

TEST_F(FileHash, AFileOnDiskWinsOverTheArchive) {
    // Both places hold the same path with different content, so the digest shows which one was
    // read.
    make_zip("grndata\\cars.rbz", {{"cars/x.lsp", "archived"}});
    write_file("grndata\\cars\\x.lsp", "on disk");
    bool found = false;
    EXPECT_EQ(digest_of_file("grndata\\cars\\x.lsp", &found), md5_hex("on disk"));
    // A folder is not a file, and nothing stands in for it here.
    EXPECT_EQ(digest_of_file("grndata\\cars", &found), kEmptyDigest);
    EXPECT_FALSE(found);
}

TEST_F(FileHash, MembersOfAZipArchive) {
    // Members are stored with "/" and mixed case, while the lookups use "\" and other spellings:
    // dir\file.txt must match Dir/File.txt.
    make_zip("grndata\\pack.zip", {{"Dir/File.txt", "member"}, {"top.txt", "top"}});
    struct Case {
        const char* member;
        const char* zip;
        bool found;
        std::string digest;
    };
    const Case cases[] = {
        {"dir\\file.txt", "grndata\\pack.zip", true, md5_hex("member")},
        {"DIR/FILE.TXT", "GRNDATA\\PACK.ZIP", true, md5_hex("member")},
        {"top.txt", "grndata\\pack.zip", true, md5_hex("top")},
        {"missing.txt", "grndata\\pack.zip", false, kEmptyDigest},
        {"top.txt", "grndata\\missing.zip", false, kEmptyDigest},
    };
    for (const Case& c : cases) {
        // A new sum for each case keeps a found member from leaking into the digest of the next,
        // missing one.
        Md5 md5;
        EXPECT_EQ(add_file_in_zip(md5, c.member, c.zip), c.found) << c.member;
        EXPECT_EQ(md5.end_hex(), c.digest) << c.member;
    }
}

TEST_F(FileHash, ADamagedMemberStillCountsAsFoundWithWhatWasRead) {
    std::string content;
    // The varied digits keep the compressed data large, so it makes up nearly the whole archive.
    // The largest product, 29999 * 31337, is about 940 million and still fits an int.
    for (int i = 0; i < 30000; ++i) content += std::to_string(i * 31337 % 65521);
    make_zip("d.zip", {{"m.txt", content}});
    std::string bytes = testfiles::read_file("d.zip");
    // The middle byte therefore lies in the member's data, not in the archive's directory. XOR
    // with 0xFF flips all eight bits, so the byte is sure to change.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0xFF);
    write_file("d.zip", bytes);
    Md5 md5;
    // Found means that the member could be located; the damage shows only in the digest.
    EXPECT_TRUE(add_file_in_zip(md5, "m.txt", "d.zip"));
    EXPECT_NE(md5.end_hex(), md5_hex(content));
}

TEST(KeyedDigest, KnownAnswersSharedWithTheService) {
    // The folder and the file name are joined as plain text, so executable_dir() has to end with a
    // separator.
    std::ifstream in(platform::executable_dir() + "data/signing_vectors.txt");
    ASSERT_TRUE(in) << "data/signing_vectors.txt beside the test program";
    int cases = 0;
    Md5 md5;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines starting with "#" are not cases.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string text, extra, digest;
        // Fields are separated by tabs in the order text, extra, digest. A field that is absent
        // stays empty.
        std::getline(fields, text, '\t');
        std::getline(fields, extra, '\t');
        std::getline(fields, digest, '\t');
        // "<nil>" stands for a null pointer, which differs from an empty field. One Md5 serves all
        // rows, so keyed_digest has to start its sum anew on each call.
        EXPECT_EQ(keyed_digest(md5, text.c_str(), extra == "<nil>" ? nullptr : extra.c_str()), digest) << line;
        ++cases;
    }
    // Without this, a file of nothing but comments would pass.
    EXPECT_GT(cases, 0);
}

TEST(KeyedDigest, NilMeansTheDefaultTextAndZeroBytesEndTexts) {
    Md5 md5;
    const std::string with_nil = keyed_digest(md5, "plugin/1460/rally.php", nullptr);
    const std::string with_default =
        keyed_digest(md5, "plugin/1460/rally.php", std::string(grn::hash::signing::kScheme.default_text).c_str());
    EXPECT_EQ(with_nil, with_default);
    // An empty text is a value of its own and must not fall back to the default.
    EXPECT_NE(with_nil, keyed_digest(md5, "plugin/1460/rally.php", ""));
    // The array keeps the bytes after the zero, but the call receives only a pointer to its start,
    // so "ignored" must have no effect. The second argument is cut from "x\0y" to "x" in the same
    // way.
    const char cut[] = "plugin/1460/rally.php\0ignored";
    EXPECT_EQ(keyed_digest(md5, cut, "x\0y"), keyed_digest(md5, "plugin/1460/rally.php", "x"));
}
