// Loading a content database of 50 packages with every package's control manifest (signature
// checks, parsing, normalisation, the listing choice), beside parsing the same files with the
// launcher's XML pull parser alone and beside their signature checks alone. Rounds interleave the
// three; the best and median are printed.
// Signs its generated files with the development key, so run it on a build that carries that key:
//   cd build && WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/content_db_bench.exe [key file]
// (default key file: ..\tests\keys\development.key, relative to the build folder).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/big_int.h"
#include "common/file_util.h"
#include "common/sha256.h"
#include "common/signature.h"
#include "common/string_util.h"
#include "common/xml_parser.h"
#include "wrapper/content_database.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string KeyValue(const std::string& text, const std::string& name)
{
    size_t at = text.find("\n" + name + " = ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 4;
    return text.substr(at, text.find_first_of("\r\n", at) - at);
}

bool WriteBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

struct Signer {
    BigInt n, d;
    bool WriteSigned(const std::string& path, const std::string& bytes) const
    {
        SHA256Context context;
        SHA256Init(&context);
        SHA256Update(bytes.data(), bytes.size(), &context);
        uint8_t digest[32];
        SHA256Final(digest, &context);
        BigInt message(ZestCommon::ToNarrow(SHA256DigestText(digest)).c_str());
        return WriteBytes(path, bytes) && WriteBytes(path + ".sig", message.ModPow(d, n).ToHexString() + "\n");
    }
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string keyFile = argc > 1 ? argv[1] : "..\\tests\\keys\\development.key";
    FILE* key = fopen(keyFile.c_str(), "rb");
    if (!key) {
        fprintf(stderr, "cannot read the key file %s\n", keyFile.c_str());
        return 1;
    }
    std::string keyText(1 << 16, '\0');
    keyText.resize(fread(&keyText[0], 1, keyText.size(), key));
    fclose(key);
    Signer signer{BigInt(KeyValue(keyText, "n").c_str()), BigInt(KeyValue(keyText, "d").c_str())};

    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "content_db_bench";
    ZestCommon::RemoveDirectoryTree(folder);
    ZestCommon::MakeDirectories(folder);

    // 10 contents of 5 packages, each with two weighted listings and a lower-priority fallback.
    std::string db = "<ContentDatabase version=\"1.0\">\n";
    std::vector<std::string> files;
    std::vector<std::wstring> references;
    for (int c = 0; c < 10; ++c) {
        const std::string content = ZestCommon::Format("Content%02d", c);
        db += "  <Content contentID=\"" + content + "\">\n";
        for (int p = 0; p < 5; ++p) {
            const std::string package = ZestCommon::Format("Package%d", p);
            db += "    <Package packageID=\"" + package + "\"/>\n";
            const std::string dir = folder + "\\" + content + "\\" + package;
            ZestCommon::MakeDirectories(dir);
            std::string control = "<ContentControlManifest>\n";
            for (int l = 0; l < 2; ++l)
                control += ZestCommon::Format(
                    "  <ContentListing frequency=\"%d\">\n    <LayoutManifestPath>layout%d.xml</LayoutManifestPath>\n"
                    "    <StringTablePath>strings%d.xml</StringTablePath>\n"
                    "    <AdditionalSearchPath>art;sounds</AdditionalSearchPath>\n  </ContentListing>\n",
                    l ? 60 : 40, l, l);
            control += "  <ContentListing priority=\"1\"><LayoutManifestPath>plain.xml</LayoutManifestPath>"
                       "</ContentListing>\n</ContentControlManifest>\n";
            files.push_back(dir + "\\control.xml");
            if (!signer.WriteSigned(files.back(), control)) {
                fprintf(stderr, "cannot write %s\n", files.back().c_str());
                return 1;
            }
            references.push_back(ZestCommon::ToWide(content + "." + package));
        }
        db += "  </Content>\n";
    }
    db += "</ContentDatabase>\n";
    const std::string dbPath = folder + "\\contentdb.xml";
    signer.WriteSigned(dbPath, db);
    files.insert(files.begin(), dbPath);

    auto load = [&] {
        ContentDatabase database;
        if (!database.Load(dbPath))
            return false;
        std::wstring path;
        for (const std::wstring& reference : references)
            if (!database.GetLayoutManifestPath(path, reference) || path.empty())
                return false;
        return true;
    };
    long sink = 0;
    auto parse = [&] {
        ZestCommon::XMLElement item;
        for (const std::string& file : files) {
            ZestCommon::XMLParser parser;
            if (!parser.OpenFile(file))
                return false;
            while (parser.NextElement(item))
                sink += item.mType;
        }
        return true;
    };
    auto verify = [&] {
        for (const std::string& file : files)
            if (!VerifySignedFile(file))
                return false;
        return true;
    };
    if (!load() || !parse() || !verify()) {
        fprintf(stderr, "the generated content does not load (is this build's data key the development key?)\n");
        return 1;
    }

    std::vector<double> loads, parses, verifies, ratios;
    for (int round = 0; round < 30; ++round) {
        auto a = Clock::now();
        load();
        auto b = Clock::now();
        parse();
        auto c = Clock::now();
        verify();
        auto d = Clock::now();
        const double l = std::chrono::duration<double, std::milli>(b - a).count();
        const double p = std::chrono::duration<double, std::milli>(c - b).count();
        loads.push_back(l);
        parses.push_back(p);
        verifies.push_back(std::chrono::duration<double, std::milli>(d - c).count());
        ratios.push_back(l / p);
    }
    printf("content database, 50 packages with manifests (%zu files, %zu bytes of database)\n", files.size(),
           db.size());
    printf("  load + every manifest : best %.3f ms, median %.3f ms (target < 5 ms)\n",
           *std::min_element(loads.begin(), loads.end()), Median(loads));
    printf("  XML parser alone      : best %.3f ms, median %.3f ms\n", *std::min_element(parses.begin(), parses.end()),
           Median(parses));
    printf("  signature checks alone: best %.3f ms, median %.3f ms\n",
           *std::min_element(verifies.begin(), verifies.end()), Median(verifies));
    printf("  ratio load / parse    : median %.2f\n", Median(ratios));
    ZestCommon::RemoveDirectoryTree(folder);
    return sink == 42 ? 2 : 0;
}
