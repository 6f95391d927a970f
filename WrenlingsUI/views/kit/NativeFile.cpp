/*
 * Converts between std::filesystem paths and Qt types at the edge of file access. qtName checks
 * whether Qt's file-name codec reproduces the path's bytes exactly, while read and write pass the
 * byte work to AtomicFile and copy the bytes into or out of a QByteArray.
 */
#include "NativeFile.h"

#include "WrenlingsCore/AtomicFile.h"

#include <QFile>

#include <string_view>

namespace wrenlings::NativeFile {

std::optional<QString> qtName(const std::filesystem::path& file) {
    const std::string& native = file.native();
    const QByteArray bytes(native.data(), static_cast<qsizetype>(native.size()));
    QString name = QFile::decodeName(bytes);
    // The round trip is the test: if re-encoding gives different bytes, a QString would open some
    // other path, so no name is returned.
    if (QFile::encodeName(name) != bytes)
        return std::nullopt;
    return name;
}

std::optional<QByteArray> read(const std::filesystem::path& file, std::size_t maxBytes) {
    auto bytes = AtomicFile::read(file, maxBytes);
    if (!bytes)
        return std::nullopt;
    return QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
}

std::expected<void, std::error_code> write(const std::filesystem::path& file, const QByteArray& bytes,
                                           mode_t mode) {
    return AtomicFile::write(
        file, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), mode);
}

} // namespace wrenlings::NativeFile
