// Loading a content database of 50 packages with every package's control manifest (signature
// checks, parsing, normalisation, the listing choice) and the check of the layout manifest each
// choice names, as a screen start asks for them, beside parsing the same files with the
// launcher's XML pull parser alone, their signature checks alone, and the platform's floor: opening,
// reading and closing the same files (and with their ".sig" files) with nothing else done. The first
// load of a round runs with no verified signature remembered (cold), the second right after it
// (warm, as at every later screen start): its files are answered from those kept while their
// stamps (attributes, size, times) are unchanged; the "files read again" row forgets them first,
// so it reads every file. The files are dated an hour back: fresh files are not kept. Two more
// floors take the stamps alone, of present and of absent names. Rounds interleave the rows; best
// and median are printed.
// Signs its generated files with the development key, so run it on a build that carries that key:
//   cd build && WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/content_db_bench.exe [key file]
// (default key file: ..\tests\keys\development.key, relative to the build folder). For a profiler,
// "content_db_bench.exe <key file> reload" repeats the kept reload for about 10 s after "reloading".
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "common/big_int.h"
#include "common/file_util.h"
#include "common/signature.h"
#include "common/string_util.h"
#include "common/kept_files.h"
#include "common/xml_parser.h"
#include "testsupport/file_times.h"
#include "testsupport/key_signature.h"
#include "wrapper/content_database.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Signer {
    BigInt n, d;
    bool WriteSigned(const std::string& path, const std::string& bytes) const
    {
        return ZestCommon::WriteWholeFile(path, bytes) && ZestCommon::WriteWholeFile(path + ".sig", Signature(bytes));
    }
    std::string Signature(const std::string& bytes) const { return testsupport::SignatureWithKey(bytes, n, d); }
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
    Signer signer{BigInt(testsupport::KeyFileValue(keyText, "n").c_str()), BigInt(testsupport::KeyFileValue(keyText, "d").c_str())};

    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string root = std::string(temp) + "content_db_bench";
    const std::string folder = root + "\\content";
    ZestCommon::RemoveDirectoryTree(root);
    ZestCommon::MakeDirectories(folder);

    const std::string kLayout = "<Layout>\n  <Group name=\"Promo\"/>\n</Layout>\n";
    const std::string layoutSignature = signer.Signature(kLayout);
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
            // The layout manifests the listings name, all alike: signed once.
            for (const char* layout : {"layout0.xml", "layout1.xml", "plain.xml"})
                if (!ZestCommon::WriteWholeFile(dir + "\\" + layout, kLayout) || !ZestCommon::WriteWholeFile(dir + "\\" + layout + ".sig", layoutSignature)) {
                    fprintf(stderr, "cannot write %s\n", layout);
                    return 1;
                }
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
    if (!testsupport::AgeFiles(folder)) {
        fprintf(stderr, "cannot date the files back\n");
        return 1;
    }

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
        ForgetVerifiedSignatures();
        for (const std::string& file : files)
            if (!VerifySignedFile(file))
                return false;
        return true;
    };
    std::vector<char> buffer(1 << 16);
    auto readOnly = [&](bool withSignatures) {
        for (const std::string& file : files) {
            for (int pass = 0; pass < (withSignatures ? 2 : 1); ++pass) {
                const std::string path = pass ? file + ".sig" : file;
                HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h == INVALID_HANDLE_VALUE)
                    return false;
                DWORD got = 0;
                const bool ok = ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
                CloseHandle(h);
                if (!ok)
                    return false;
                sink += got;
            }
        }
        return true;
    };
    // What a kept reload asks of each file: its stamp by name, no handle. Absent names cost more
    // under Wine (a case-insensitive search of the folder).
    auto stampOnly = [&](const char* suffix) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        for (const std::string& file : files)
            for (const std::string& path : {file, file + suffix})
                sink += GetFileAttributesExW(ZestCommon::ToWide(path).c_str(), GetFileExInfoStandard, &data);
        return true;
    };
    auto coldLoad = [&] {
        ForgetVerifiedSignatures();
        ZestCommon::ForgetKeptFiles();
        return load();
    };
    auto warmReadAgain = [&] {
        ZestCommon::ForgetKeptFiles();
        return load();
    };
    if (argc > 2 && std::string(argv[2]) == "reload") {
        // For a profiler: kept reloads for about 10 s.
        load();
        printf("reloading\n");
        fflush(stdout);
        int rounds = 0;
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(10)) {
            load();
            ++rounds;
        }
        printf("%d reloads, %.3f ms each\n", rounds,
               std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds);
        ZestCommon::RemoveDirectoryTree(root);
        return 0;
    }
    const VerifiedSignatureStats before = GetVerifiedSignatureStats();
    if (!coldLoad()) {
        fprintf(stderr, "the generated content does not load (is this build's data key the development key?)\n");
        return 1;
    }
    const VerifiedSignatureStats afterCold = GetVerifiedSignatureStats();
    const ZestCommon::KeptFileStats keptBefore = ZestCommon::GetKeptFileStats();
    load();
    const VerifiedSignatureStats afterWarm = GetVerifiedSignatureStats();
    const ZestCommon::KeptFileStats keptAfter = ZestCommon::GetKeptFileStats();
    if (!parse() || !verify() || !readOnly(true)) {
        fprintf(stderr, "the generated content does not load (is this build's data key the development key?)\n");
        return 1;
    }

    struct Row {
        const char* name;
        std::function<bool()> run;
        std::vector<double> ms;
    };
    std::vector<Row> rows = {
        {"load, cold (no check remembered)", coldLoad, {}},
        {"load, warm, files read again", warmReadAgain, {}},
        {"load, warm, files kept (reload)", load, {}},
        {"XML parser alone", parse, {}},
        {"signature checks alone, cold", verify, {}},
        {"floor: open+read+close", [&] { return readOnly(false); }, {}},
        {"floor: the same with the .sig files", [&] { return readOnly(true); }, {}},
        {"floor: stamps of the files and .sig", [&] { return stampOnly(".sig"); }, {}},
        {"floor: the same, .sig names absent", [&] { return stampOnly(".none"); }, {}},
    };
    std::vector<double> coldRatios, warmRatios, keptRatios;
    for (int round = 0; round < 30; ++round) {
        for (Row& row : rows) {
            auto a = Clock::now();
            row.run();
            row.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        }
        coldRatios.push_back(rows[0].ms.back() / rows[3].ms.back());
        warmRatios.push_back(rows[1].ms.back() / rows[3].ms.back());
        keptRatios.push_back(rows[2].ms.back() / rows[3].ms.back());
    }
    printf("content database, 50 packages with manifests (%zu files, %zu bytes of database)\n", files.size(),
           db.size());
    for (const Row& row : rows)
        printf("  %-38s: best %7.3f ms, median %7.3f ms\n", row.name, *std::min_element(row.ms.begin(), row.ms.end()),
               Median(row.ms));
    printf("  target: load under 5 ms\n");
    printf("  ratio load / parse alone: cold median %.2f, warm read again median %.2f, warm kept median %.2f\n",
           Median(coldRatios), Median(warmRatios), Median(keptRatios));
    printf("  reload with files kept: %llu answers kept, %llu files read, %llu file stamps taken\n",
           static_cast<unsigned long long>(keptAfter.hits - keptBefore.hits),
           static_cast<unsigned long long>(keptAfter.misses - keptBefore.misses),
           static_cast<unsigned long long>(keptAfter.stamps - keptBefore.stamps));
    printf("  signatures computed per load: cold %llu, warm %llu\n",
           static_cast<unsigned long long>(afterCold.rsaChecks - before.rsaChecks),
           static_cast<unsigned long long>(afterWarm.rsaChecks - afterCold.rsaChecks));
    ZestCommon::ForgetKeptFiles();
    ZestCommon::RemoveDirectoryTree(root);
    return sink == 42 ? 2 : 0;
}
