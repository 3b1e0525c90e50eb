// A folder's ZIP archive made through its source into /dev/null, timed against reading the same
// bytes from one file: 1 GiB in 1,000 files, from the page cache.
//
//   zip_stream_benchmark [folder for the data] [files] [MiB per file]
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/answer/zip_stream.h"

namespace {

// Writes one tree of files and one single file of the same total size, then times three runs over
// them. Two runs copy the single file to /dev/null, without and with a CRC-32, and the third
// drains the archive source piece by piece. An untimed pass over all the data must come first, so
// that the runs compare processing and not disk speed. The rates share one payload size, which
// makes them directly comparable.
constexpr std::size_t kBuffer = std::size_t{256} * 1024;

bool WriteFile(const std::string& path, std::size_t size, unsigned seed) {
    const qv::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    std::string block(kBuffer, '\0');
    // The seed shifts the pattern, so files differ a little: at i = 0, seed 7 gives 7 >> 3 = 0 and
    // seed 8 gives 1.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + seed) >> 3U);
    for (std::size_t done = 0; done < size;) {
        const std::size_t take = std::min(block.size(), size - done);
        // A short write counts as failure, the same as an error.
        if (!fd || write(fd.Get(), block.data(), take) != static_cast<ssize_t>(take)) return false;
        done += take;
    }
    return true;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Reads `path` whole with pread into /dev/null; with `crc`, takes its CRC-32 as well.
double ReadOneFile(const std::string& path, int null_fd, bool crc, unsigned long long& bytes) {
    const qv::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string buffer(kBuffer, '\0');
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t sum = 0;
    bytes = 0;
    for (;;) {
        // The offset is the running total, so the descriptor's own position plays no part.
        const ssize_t got =
            pread(fd.Get(), buffer.data(), buffer.size(), static_cast<off_t>(bytes));
        // End of file and a read error both stop here; the caller can tell them apart only by the
        // count in `bytes`.
        if (got <= 0) break;
        // Each call continues from the previous sum, so the result covers the whole file and not
        // just the last block.
        if (crc) sum = libdeflate_crc32(sum, buffer.data(), static_cast<std::size_t>(got));
        if (write(null_fd, buffer.data(), static_cast<std::size_t>(got)) != got) break;
        bytes += static_cast<unsigned long long>(got);
    }
    const double seconds = Seconds(start);
    if (sum == 1) std::printf(" ");  // keeps the sum from being optimised away
    return seconds;
}

// VmHWM is the high-water mark of resident memory and does not fall when memory is freed. Returns
// 0 if the line is not found.
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Everything is made in a folder of its own within the one given, and removed at the end.
    std::string work =
        (argc > 1 ? std::string(argv[1]) : std::filesystem::temp_directory_path().string()) +
        "/qv-zip-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so `work` holds the real folder name from here on.
    if (mkdtemp(work.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const int files = argc > 2 ? std::atoi(argv[2]) : 1000;
    const std::size_t file_size = (argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1) * 1024 * 1024;
    const std::string folder = work + "/folder";
    const std::string single = work + "/single.bin";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    for (int i = 0; i < files; ++i) {
        if (!WriteFile(folder + "/file" + std::to_string(i) + ".bin", file_size,
                       static_cast<unsigned>(i))) {
            std::fprintf(stderr, "cannot write the folder in %s\n", work.c_str());
            return 1;
        }
    }
    if (!WriteFile(single, file_size * static_cast<std::size_t>(files), 7)) return 1;
    const qv::UniqueFd null_fd(open("/dev/null", O_WRONLY | O_CLOEXEC));

    unsigned long long bytes = 0;
    // A first pass brings everything into the page cache.
    ReadOneFile(single, null_fd.Get(), false, bytes);
    for (int i = 0; i < files; ++i) {
        unsigned long long ignored_bytes = 0;
        ReadOneFile(folder + "/file" + std::to_string(i) + ".bin", null_fd.Get(), false,
                    ignored_bytes);
    }
    // Taken after the warm-up, so the read buffer is already part of the peak and a later rise
    // comes from the timed runs.
    const long rss_before = PeakResidentKiB();
    const double plain = ReadOneFile(single, null_fd.Get(), false, bytes);
    const double with_crc = ReadOneFile(single, null_fd.Get(), true, bytes);

    // Both callbacks give a constant answer, so filtering adds no lookups to the timed run.
    qv::ListingFilter filter{[](dev_t, ino_t) { return false; },
                             [](std::string_view) { return true; }};
    qv::ZipStream source(qv::UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                         filter);
    std::string piece;
    unsigned long long archive = 0;
    const auto start = std::chrono::steady_clock::now();
    qv::PieceSource::Step step = qv::PieceSource::Step::kPiece;
    while ((step = source.Next(piece)) == qv::PieceSource::Step::kPiece) {
        // A failed write leaves `step` at kPiece, which is then reported as FAILED and gives exit
        // code 1.
        if (write(null_fd.Get(), piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
            break;
        archive += piece.size();
    }
    const double zipped = Seconds(start);
    const long rss_after = PeakResidentKiB();

    // Decimal megabytes of payload, not of archive: 1,000 files of 1 MiB print as 1049 MB.
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("data: %d files of %zu bytes, %.0f MB; archive %llu bytes (%s)\n", files, file_size,
                mb, archive, step == qv::PieceSource::Step::kEnd ? "complete" : "FAILED");
    std::printf("one file, pread:          %8.0f MB/s\n", mb / plain);
    std::printf("one file, pread + CRC-32: %8.0f MB/s\n", mb / with_crc);
    std::printf("folder as ZIP:            %8.0f MB/s\n", mb / zipped);
    // A ratio of rates is the inverse ratio of times: 0.1 s plain against 0.4 s zipped gives 0.25.
    std::printf("ratio ZIP / pread: %.2f; ZIP / (pread + CRC-32): %.2f\n", plain / zipped,
                with_crc / zipped);
    std::printf("peak RSS: %ld KiB before the archive, %ld KiB after\n", rss_before, rss_after);
    std::filesystem::remove_all(work, ignored);
    return step == qv::PieceSource::Step::kEnd ? 0 : 1;
}
