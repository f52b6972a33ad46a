/*
 * Lets libzip read and rewrite an archive through a custom source, so that a changed archive goes
 * out through the file layer's atomic writer. OpenArchiveFile builds the state object and
 * registers Command with libzip, which then drives everything by sending one command at a time.
 * Read commands are forwarded to the inner reader, write commands go to the writer between begin
 * and commit or rollback. Every failure must leave its codes in the shared error field, because
 * libzip fetches them with a separate command afterwards. The state lives until libzip sends the
 * free command.
 */
#include "systemlib/zippedfolderfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "systemlib/fileutil.h"
#include "util/zip/ziphash.h"

namespace {

// libzip's source of the archive: reading goes to libzip's own file source over the archive on
// disk, writing to the file layer's writer.
struct ArchiveFile {
    explicit ArchiveFile(const std::string& path) : storagePath(path) { zip_error_init(&error); }
    ~ArchiveFile() {
        if (reader) zip_source_free(reader);
        zip_error_fini(&error);
    }

    // The writer and Remove take this storage path, while the reader is created from the disk path
    // made of it.
    std::string storagePath;
    zip_source_t* reader = nullptr;
    zip_error_t error;
    unsigned mode = 0644;  // a new archive's
    FileUtil::AtomicFileWriter writer;
};

// Returns -1, libzip's failure answer, so a command can record its error and return in one
// expression.
zip_int64_t Fail(ArchiveFile& file, int zipError, int systemError) {
    zip_error_set(&file.error, zipError, systemError);
    return -1;
}

// The reader's answer; its error becomes the archive file's when it failed.
zip_int64_t FromReader(ArchiveFile& file, zip_int64_t result) {
    // libzip asks the outer source for the error and doesn't see the inner reader, so both codes
    // are copied over.
    if (result < 0) {
        zip_error_t* error = zip_source_error(file.reader);
        zip_error_set(&file.error, zip_error_code_zip(error), zip_error_code_system(error));
    }
    return result;
}

// Moves the write position in the unfinished new archive; the reader's position is separate and
// stays put.
zip_int64_t SeekWritten(ArchiveFile& file, void* data, zip_uint64_t length) {
    auto* seek = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &file.error);
    // The macro yields null and sets the error when length is too small for the argument
    // structure.
    if (!seek) return -1;
    if (::fseeko(file.writer.GetFile(), static_cast<off_t>(seek->offset), seek->whence) != 0)
        return Fail(file, ZIP_ER_SEEK, errno);
    return 0;
}

zip_int64_t Command(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    ArchiveFile& file = *static_cast<ArchiveFile*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            return FromReader(file, zip_source_open(file.reader));
        case ZIP_SOURCE_READ:
            return FromReader(file, zip_source_read(file.reader, data, length));
        case ZIP_SOURCE_CLOSE:
            return FromReader(file, zip_source_close(file.reader));
        case ZIP_SOURCE_SEEK: {
            auto* seek = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &file.error);
            if (!seek) return -1;
            return FromReader(file, zip_source_seek(file.reader, seek->offset, seek->whence));
        }
        case ZIP_SOURCE_TELL:
            return FromReader(file, zip_source_tell(file.reader));
        case ZIP_SOURCE_STAT: {
            auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &file.error);
            // libzip expects the size of the filled structure here, whereas zip_source_stat
            // answers 0 on success.
            if (!stat) return -1;
            // A missing archive answers libzip's own "no such file", which makes a new archive.
            return zip_source_stat(file.reader, stat) < 0 ? FromReader(file, -1) : sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&file.error, data, length);
        case ZIP_SOURCE_BEGIN_WRITE:
            return file.writer.Open(file.storagePath, file.mode) ? 0
                                                                 : Fail(file, ZIP_ER_TMPOPEN, file.writer.GetError());
        case ZIP_SOURCE_WRITE:
            return file.writer.Write(data, length) ? static_cast<zip_int64_t>(length)
                                                   : Fail(file, ZIP_ER_WRITE, file.writer.GetError());
        case ZIP_SOURCE_SEEK_WRITE:
            return SeekWritten(file, data, length);
        case ZIP_SOURCE_TELL_WRITE: {
            // Bytes still in the stdio buffer count too, so no flush is needed first.
            const off_t at = ::ftello(file.writer.GetFile());
            return at < 0 ? Fail(file, ZIP_ER_TELL, errno) : static_cast<zip_int64_t>(at);
        }
        case ZIP_SOURCE_COMMIT_WRITE:
            return file.writer.Commit() ? 0 : Fail(file, ZIP_ER_WRITE, file.writer.GetError());
        case ZIP_SOURCE_ROLLBACK_WRITE:
            file.writer.Abandon();
            return 0;
        case ZIP_SOURCE_REMOVE:
            // libzip removes an archive that was left without entries.
            return FileUtil::Remove(file.storagePath) == 0 ? 0 : Fail(file, ZIP_ER_REMOVE, errno);
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_FREE:
            // Frees the reader through the destructor; neither file nor state may be touched after
            // this.
            delete &file;
            return 0;
        default:
            return Fail(file, ZIP_ER_OPNOTSUPP, 0);
    }
}

}  // namespace

zip_t* OpenArchiveFile(const std::string& storagePath, int* error) {
    const std::string disk = FileUtil::ToDiskPath(storagePath);
    auto* file = new ArchiveFile(storagePath);
    struct stat existing;
    // A rewritten archive keeps its permission bits: 0100600 & 07777 gives 0600. When stat fails,
    // the default 0644 stays.
    if (::stat(disk.c_str(), &existing) == 0) file->mode = existing.st_mode & 07777;
    zip_error_t failure;
    zip_error_init(&failure);
    file->reader = zip_source_file_create(disk.c_str(), 0, 0, &failure);
    zip_source_t* source = file->reader ? zip_source_function_create(Command, file, &failure) : nullptr;
    zip_t* archive = nullptr;
    // Ownership moves in steps. Without a source, libzip holds no reference to the state, so it is
    // deleted here. Once the source exists, only freeing that source may delete it, and a
    // successful open hands the source to the archive.
    if (!source) {
        delete file;
    } else if (!(archive = zip_open_from_source(source, ZipOpenFlags(disk, ZIP_CREATE), &failure))) {
        zip_source_free(source);  // and the archive file with it
    }
    if (error) *error = archive ? ZIP_ER_OK : zip_error_code_zip(&failure);
    zip_error_fini(&failure);
    return archive;
}
