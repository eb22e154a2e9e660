// Opening, volume changes, the header walk and the password of an archive.
#include "rar_archive.h"

#include "key_cache.h"
#include "unpack29.h"
#include "unpack5.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

namespace vesk::unrar {

namespace {

// Walks the headers of a RAR 4 or RAR 5 archive across its volumes and hands each member to the
// decoding code. open leads to openVolume, which finds the signature and lets openRar5 or openRar4
// read the main header and set FNextPos. After that readHeader and processFile are called in turn:
// the first parks a member in FEntry and sets FPending, the second uses it up. FCur selects the
// volume that reads go to, and switchVolume appends the next one and moves FCur there. Most
// functions return an ERAR code, and fail leaves a text in FMessage as well.
constexpr uint64_t kSfxSearch = 1024 * 1024;
// Each change of salt, iteration count or password needs its own derived keys; keysFor drops the
// oldest set beyond this number.
constexpr size_t kMaxDerived = 8;
// Bounds the search for a comment, so opening an archive with many service headers does not walk
// through all of them.
constexpr int kMaxCommentHeaders = 16;
constexpr uint64_t kMaxCommentBytes = 4 * 1024 * 1024;
// Volumes stay open while the archive is (solid members may need earlier ones).
constexpr size_t kMaxVolumes = 512;
// Counts the missing names a caller may give in a row before switchVolume gives up.
constexpr int kMaxVolumeAsks = 8;

uint64_t unixToFileTime(uint64_t unixSeconds)
{
    return (unixSeconds + 11644473600ull) * 10000000ull;
}

// Packs local time into the DOS layout of 7 bits for the year since 1980, 4 for the month, 5 each
// for day and hour, 6 for minutes and 5 for half seconds. 2024-03-15 12:30:10 becomes 0x586F63C5.
// Times before 1980 or that cannot be converted give 1980-01-01.
uint32_t unixToDosTime(int64_t unixSeconds)
{
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tmv {};
    if (!localtime_r(&t, &tmv) || tmv.tm_year < 80)
        return (0u << 25) | (1u << 21) | (1u << 16); // 1980-01-01 00:00
    // The year field has seven bits, so later years are held at 2107 instead of spilling out of
    // the field.
    if (tmv.tm_year > 80 + 127)
        tmv.tm_year = 80 + 127;
    return (static_cast<uint32_t>(tmv.tm_year - 80) << 25) | (static_cast<uint32_t>(tmv.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(tmv.tm_mday) << 16) | (static_cast<uint32_t>(tmv.tm_hour) << 11) |
           (static_cast<uint32_t>(tmv.tm_min) << 5) | static_cast<uint32_t>(tmv.tm_sec / 2);
}

} // namespace

TRarArchive::TRarArchive() = default;

// OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
// away.
TRarArchive::~TRarArchive()
{
    if (!FPassword.empty())
        OPENSSL_cleanse(FPassword.data(), FPassword.size());
    for (auto& d : FDerived)
        if (!d.Password.empty())
            OPENSSL_cleanse(d.Password.data(), d.Password.size());
}

// Reads from the volume FCur selects, so the same pos means another place after a volume change.
bool TRarArchive::readAt(uint64_t pos, void* buf, size_t n) const
{
    return FVolumes[FCur].readAt(pos, buf, n);
}

// Takes the volume by index, as a member's segments name it, and does not depend on FCur. An index
// out of range is a failed read.
bool TRarArchive::readVolume(size_t volume, uint64_t pos, void* buf, size_t n) const
{
    return volume < FVolumes.size() && FVolumes[volume].readAt(pos, buf, n);
}

int TRarArchive::fail(int code, std::string message)
{
    FMessage = std::move(message);
    return code;
}

// Without a callback the result is 0, which callers do not take for a cancellation, as that is -1.
int TRarArchive::callback(unsigned msg, LPARAM p1, LPARAM p2) const
{
    if (!FCallback)
        return 0;
    return FCallback(msg, FUserData, p1, p2);
}

// Replaces the password; null or an empty string means that there is none. Longer passwords are
// cut to kMaxPasswordBytes: 200 ASCII letters keep the first 127, while a multi-byte character at
// the limit is dropped whole.
void TRarArchive::setPassword(const char* password)
{
    if (!FPassword.empty())
        OPENSSL_cleanse(FPassword.data(), FPassword.size());
    FPassword.clear();
    FHavePassword = false;
    if (password && *password) {
        std::string p(password);
        char buf[kMaxPasswordBytes + 1];
        copyUtf8Bounded(p, buf, sizeof buf);
        FPassword = buf;
        OPENSSL_cleanse(buf, sizeof buf);
        OPENSSL_cleanse(p.data(), p.size());
        FHavePassword = true;
    }
}

// Does nothing when a password is already set, so later volumes and members do not ask again.
// Otherwise the wide callback message is tried first, and the narrow one only if the wide buffer
// comes back empty. A result of -1 or an empty answer gives ERAR_MISSING_PASSWORD.
int TRarArchive::askPassword(bool /*forHeaders*/)
{
    if (FHavePassword)
        return ERAR_SUCCESS;
    if (!FCallback)
        return ERAR_MISSING_PASSWORD;
    constexpr size_t kBuf = kMaxPasswordBytes + 1;
    wchar_t wide[kBuf] = {};
    if (callback(UCM_NEEDPASSWORDW, reinterpret_cast<LPARAM>(wide), static_cast<LPARAM>(kBuf)) == -1)
        return ERAR_MISSING_PASSWORD;
    // The buffer was filled by the caller's code, so its last element is forced to zero before it
    // is read as a string.
    wide[kBuf - 1] = 0;
    std::string password;
    if (wide[0] != 0) {
        password = wideToUtf8(wide);
    } else {
        char narrow[kBuf] = {};
        if (callback(UCM_NEEDPASSWORD, reinterpret_cast<LPARAM>(narrow), static_cast<LPARAM>(kBuf)) == -1)
            return ERAR_MISSING_PASSWORD;
        narrow[kBuf - 1] = 0;
        password = narrow;
        OPENSSL_cleanse(narrow, sizeof narrow);
    }
    OPENSSL_cleanse(wide, sizeof wide);
    if (password.empty())
        return ERAR_MISSING_PASSWORD;
    setPassword(password.c_str());
    OPENSSL_cleanse(password.data(), password.size());
    return ERAR_SUCCESS;
}

// Finds or derives the keys for the current password; call it after askPassword. The password is
// part of the match, so a changed password does not pick up old keys. The returned pointer belongs
// to FDerived and lasts until that set is dropped. Null means that the derivation failed.
const TRar5Keys* TRarArchive::keysFor(unsigned kdfCount, const uint8_t* salt)
{
    for (const auto& d : FDerived)
        if (d.KdfCount == kdfCount && std::memcmp(d.Salt.data(), salt, kSaltSize) == 0 && d.Password == FPassword)
            return d.Keys.get();
    TDerived d;
    d.Password = FPassword;
    d.KdfCount = kdfCount;
    std::memcpy(d.Salt.data(), salt, kSaltSize);
    d.Keys = std::make_unique<TRar5Keys>();
    if (!cachedRar5Keys(FPassword, salt, kdfCount, *d.Keys))
        return nullptr;
    // The oldest set goes first, whether or not it was used lately, since a hit does not change
    // the order.
    if (FDerived.size() >= kMaxDerived) {
        OPENSSL_cleanse(FDerived.front().Password.data(), FDerived.front().Password.size());
        FDerived.erase(FDerived.begin());
    }
    FDerived.push_back(std::move(d));
    return FDerived.back().Keys.get();
}

// Stores the caller's settings before any reading, because openVolume may already need the
// callback to ask for a password.
int TRarArchive::open(const std::string& path, RAROpenArchiveDataEx& data)
{
    FPath = path;
    FOpenMode = data.OpenMode;
    FCallback = data.Callback;
    FUserData = data.UserData;
    data.Flags = 0;
    data.CmtSize = 0;
    data.CmtState = 0;
    FVolumes.emplace_back();
    FVolumeNames.push_back(path);
    FCur = 0;
    const int rc = FVolumes[0].open(path);
    if (rc != ERAR_SUCCESS)
        return rc;
    return openVolume(&data);
}

// Reads the start of the volume in FCur and sets FArcStart and FNextPos. data is given for the
// opening of the archive and null for a change of volume; null turns off the search behind a
// self-extracting module, the reporting of flags and the reading of the comment.
int TRarArchive::openVolume(RAROpenArchiveDataEx* data)
{
    const uint64_t size = curSize();
    // The signature is at the start, or (first volume only) after a
    // self-extracting module; only in the second case is the search window read.
    uint8_t start[sizeof kRar5Signature] = {};
    // A volume shorter than the longer signature is still read, as the shorter one may fit.
    const size_t startLen = static_cast<size_t>(std::min<uint64_t>(size, sizeof start));
    if (!readAt(0, start, startLen))
        return ERAR_EREAD;
    size_t found = SIZE_MAX;
    int format = 0;
    if (startLen == sizeof start && std::memcmp(start, kRar5Signature, sizeof kRar5Signature) == 0) {
        found = 0;
        format = 5;
    } else if (startLen >= sizeof kRar4Signature && std::memcmp(start, kRar4Signature, sizeof kRar4Signature) == 0) {
        found = 0;
        format = 4;
    } else if (data) {
        const size_t probe = static_cast<size_t>(std::min<uint64_t>(size, kSfxSearch));
        std::vector<uint8_t> head(probe);
        if (!readAt(0, head.data(), probe))
            return ERAR_EREAD;
        // The first match ends the search. The bounds are tested separately because the RAR 5
        // signature is one byte longer: in the last seven bytes of the window only the RAR 4 one
        // can fit.
        for (size_t i = 0; i + sizeof kRar4Signature <= probe && found == SIZE_MAX; ++i) {
            if (head[i] != 0x52)
                continue;
            if (i + sizeof kRar5Signature <= probe &&
                std::memcmp(&head[i], kRar5Signature, sizeof kRar5Signature) == 0) {
                found = i;
                format = 5;
            } else if (std::memcmp(&head[i], kRar4Signature, sizeof kRar4Signature) == 0) {
                found = i;
                format = 4;
            }
        }
    }
    if (found == SIZE_MAX)
        return data ? ERAR_BAD_ARCHIVE : fail(ERAR_BAD_ARCHIVE, "volume " + FVolumes[FCur].path() + " is not a RAR archive");
    // The volumes of one set must share a format, since FFormat decides how all later headers are
    // read.
    if (!data && format != FFormat)
        return fail(ERAR_BAD_ARCHIVE, "volume " + FVolumes[FCur].path() + " is of another RAR format");
    FFormat = format;
    // Headers begin right after the signature. One found at 100000 in a RAR 5 archive gives
    // 100008, in a RAR 4 archive 100007.
    FArcStart = found + (format == 5 ? sizeof kRar5Signature : sizeof kRar4Signature);
    return format == 5 ? openRar5(data) : openRar4(data);
}

// Reads the optional encryption header and then the main header, leaving FNextPos at the header
// after it.
int TRarArchive::openRar5(RAROpenArchiveDataEx* data)
{
    uint64_t type = 0, flags = 0;
    TByteCursor* c = nullptr;
    // The encryption header itself is stored in plain form, so the state left by an earlier volume
    // has to be cleared before the first read.
    FHeadersEncrypted = false;
    int rc = readRawHeader(FArcStart, type, flags, c);
    // A signature with nothing after it is not counted as an empty archive.
    if (rc == ERAR_END_ARCHIVE)
        return ERAR_BAD_ARCHIVE;
    if (rc != ERAR_SUCCESS)
        return rc;
    uint64_t pos = FHeaderEnd;
    if (type == HEAD_CRYPT) {
        const auto version = c->vint();
        const auto cflags = c->vint();
        const auto kdf = c->u8();
        const uint8_t* salt = c->bytes(kSaltSize);
        if (!version || !cflags || !kdf || !salt)
            return ERAR_BAD_DATA;
        if (*version != 0)
            return ERAR_UNKNOWN_FORMAT;
        if (*kdf > kMaxKdfCount)
            return ERAR_BAD_DATA;
        const uint8_t* check = nullptr;
        if (*cflags & CHFL_CRYPT_PSWCHECK) {
            check = c->bytes(kPswCheckSize + kPswCheckSumSize);
            if (!check)
                return ERAR_BAD_DATA;
        }
        if (data)
            data->Flags |= ROADF_ENCHEADERS;
        rc = askPassword(true);
        if (rc != ERAR_SUCCESS)
            return rc;
        const TRar5Keys* keys = keysFor(*kdf, salt);
        if (!keys)
            return ERAR_NO_MEMORY;
        // The check value is compared only if its own checksum holds. Otherwise a wrong password
        // shows up as a damaged header in the read below.
        if (check && pswCheckSumValid(check) && std::memcmp(keys->PswCheck.data(), check, kPswCheckSize) != 0)
            return ERAR_BAD_PASSWORD;
        // A copy is kept because keysFor may later drop its set, while the header keys are needed
        // for as long as headers of this volume are read.
        FHeaderKeys = std::make_unique<TRar5Keys>(*keys);
        FHeadersEncrypted = true;
        // This read overwrites FHeader, into which salt and check point, so both must be used
        // before it. c is replaced by a new cursor.
        rc = readRawHeader(pos, type, flags, c);
        if (rc == ERAR_END_ARCHIVE)
            return ERAR_BAD_DATA;
        if (rc != ERAR_SUCCESS)
            return rc;
    }
    if (type != HEAD_MAIN)
        return ERAR_BAD_DATA;
    TRarEntry mainHeader;
    // For a main header parseEntry takes only the common fields and leaves c on the archive flags,
    // which are read next.
    rc = parseEntry(*c, type, flags, FHeaderEnd, mainHeader);
    if (rc != ERAR_SUCCESS)
        return rc;
    const auto arcFlags = c->vint();
    if (!arcFlags)
        return ERAR_BAD_DATA;
    FVolume = (*arcFlags & MHFL_VOLUME) != 0;
    FNewNumbering = FVolume; // RAR 5.0 volumes always count in the name
    if (data) {
        if (FVolume)
            data->Flags |= ROADF_VOLUME;
        // The number counts from zero, so a volume carrying 2 is the third. A volume without the
        // field is taken as the first.
        if (*arcFlags & MHFL_VOLNUMBER) {
            const auto number = c->vint();
            if (number && *number == 0)
                data->Flags |= ROADF_FIRSTVOLUME;
        } else if (FVolume) {
            data->Flags |= ROADF_FIRSTVOLUME;
        }
        if (*arcFlags & MHFL_SOLID)
            data->Flags |= ROADF_SOLID;
        if (*arcFlags & MHFL_LOCK)
            data->Flags |= ROADF_LOCK;
        if (*arcFlags & MHFL_PROTECT)
            data->Flags |= ROADF_RECOVERY;
        if (FVolume)
            data->Flags |= ROADF_NEWNUMBERING;
    }
    // Once a volume has declared the set solid it stays so; seekHeader and remember depend on
    // that.
    FSolid = FSolid || (*arcFlags & MHFL_SOLID) != 0;
    if (mainHeader.PackSize > std::numeric_limits<uint64_t>::max() - mainHeader.DataOffset)
        return ERAR_BAD_DATA;
    FNextPos = mainHeader.DataOffset + mainHeader.PackSize;
    if (data)
        readComment(*data);
    return ERAR_SUCCESS;
}

// The RAR 4 counterpart of openRar5. Encryption of the headers is a flag of the main header here,
// and that header is itself readable without a password.
int TRarArchive::openRar4(RAROpenArchiveDataEx* data)
{
    FHeadersEncrypted = false;
    TBlock4 b;
    int rc = readBlock4(FArcStart, b);
    if (rc == ERAR_END_ARCHIVE)
        return ERAR_BAD_ARCHIVE;
    if (rc != ERAR_SUCCESS)
        return rc;
    if (b.Type != R4_MAIN || b.HeadSize < 13)
        return ERAR_BAD_DATA;
    const uint16_t f = b.Flags;
    FVolume = (f & R4M_VOLUME) != 0;
    FNewNumbering = (f & R4M_NEWNUMBERING) != 0;
    FSolid = FSolid || (f & R4M_SOLID) != 0;
    if (data) {
        // Translates the header's bits into those of the API, which have other values; bits not
        // listed are not reported.
        static const struct {
            uint16_t From;
            unsigned To;
        } map[] = {{R4M_VOLUME, ROADF_VOLUME},   {R4M_COMMENT, ROADF_COMMENT},
                   {R4M_LOCK, ROADF_LOCK},       {R4M_SOLID, ROADF_SOLID},
                   {R4M_NEWNUMBERING, ROADF_NEWNUMBERING}, {R4M_AV, ROADF_SIGNED},
                   {R4M_PROTECT, ROADF_RECOVERY}, {R4M_PASSWORD, ROADF_ENCHEADERS},
                   {R4M_FIRSTVOLUME, ROADF_FIRSTVOLUME}};
        for (const auto& m : map)
            if (f & m.From)
                data->Flags |= m.To;
    }
    FNextPos = FHeaderEnd + b.DataSize;
    // An old-style comment inside the main header is what RAR 1.5-2.x wrote.
    FOldComment = (f & R4M_COMMENT) && b.HeadSize > 13;
    if (f & R4M_PASSWORD) {
        rc = askPassword(true);
        if (rc != ERAR_SUCCESS)
            return rc;
        // Set only once a password is there, because the reads that follow decrypt with it.
        FHeadersEncrypted = true;
        // There is no check value: the first header's CRC tells a wrong password.
        TBlock4 first;
        rc = readBlock4(FNextPos, first);
        // ERAR_END_ARCHIVE is accepted, as an archive without members has no further header to
        // test the password on. The block is read only for this test and then dropped.
        if (rc != ERAR_SUCCESS && rc != ERAR_END_ARCHIVE)
            return fail(rc, "wrong password or damaged archive headers");
    }
    if (data)
        readComment(*data);
    return ERAR_SUCCESS;
}

// Appends the volume after FCur to FVolumes, makes it current and reads its main header, so
// FNextPos then points to its first header. A name that is not on disk is asked for through the
// callbacks.
int TRarArchive::switchVolume()
{
    if (FVolumes.size() >= kMaxVolumes)
        return fail(ERAR_EOPEN, "too many volumes");
    const std::vector<std::string> candidates = nextVolumeNames(FVolumeNames[FCur], FNewNumbering);
    if (candidates.empty())
        return fail(ERAR_EOPEN, "no name for the volume after " + FVolumes[FCur].path());
    // The first form that names a file on disk; otherwise the likeliest one is asked for.
    std::string expected = candidates.front();
    for (const auto& c : candidates)
        if (isRegularFile(c)) {
            expected = c;
            break;
        }
    std::string name = expected;
    for (int ask = 0; !isRegularFile(name); ++ask) {
        // Missing: the caller may name it (or cancel); a caller that answers
        // without a new name is asked a bounded number of times.
        if (ask >= kMaxVolumeAsks || (!FCallback && !FChangeVolProc))
            return fail(ERAR_EOPEN, "missing volume " + name);
        char buf[1024];
        copyUtf8Bounded(name, buf, sizeof buf);
        // The two interfaces cancel in different ways: the callback with -1, the older procedure
        // with 0. When both are set, both are asked and share buf, so the second sees the first
        // one's answer.
        if (FCallback && callback(UCM_CHANGEVOLUME, reinterpret_cast<LPARAM>(buf), RAR_VOL_ASK) == -1)
            return fail(ERAR_EOPEN, "volume change cancelled at " + name);
        if (FChangeVolProc && FChangeVolProc(buf, RAR_VOL_ASK) == 0)
            return fail(ERAR_EOPEN, "volume change cancelled at " + name);
        buf[sizeof buf - 1] = 0;
        const std::string answered(buf);
        // The same name back means that the caller has nothing to offer, unless the file has
        // appeared meanwhile. A new name that is also missing goes round again and uses up one
        // ask.
        if (answered == name && !isRegularFile(name))
            return fail(ERAR_EOPEN, "missing volume " + name);
        name = answered;
    }
    // The volume is held in a local until the notifications are through, so a cancellation leaves
    // FVolumes and FCur as they were.
    TVolumeFile v;
    if (v.open(name) != ERAR_SUCCESS)
        return fail(ERAR_EOPEN, "cannot open volume " + name);
    char buf[1024];
    copyUtf8Bounded(name, buf, sizeof buf);
    if (FCallback && callback(UCM_CHANGEVOLUME, reinterpret_cast<LPARAM>(buf), RAR_VOL_NOTIFY) == -1)
        return fail(ERAR_EOPEN, "volume change cancelled at " + name);
    if (FChangeVolProc && FChangeVolProc(buf, RAR_VOL_NOTIFY) == 0)
        return fail(ERAR_EOPEN, "volume change cancelled at " + name);
    FVolumes.push_back(std::move(v));
    // The expected name is stored and not the caller's answer, so later names keep counting from
    // the regular series even if one volume had another name.
    FVolumeNames.push_back(expected);
    // openVolume works on FCur, so this has to come first.
    FCur = FVolumes.size() - 1;
    const int rc = openVolume(nullptr);
    // A more exact message set further down is kept.
    if (rc != ERAR_SUCCESS && FMessage.empty())
        FMessage = "damaged volume " + name;
    return rc;
}

// Looks for the comment ahead of the members and puts FNextPos back, so the walk later meets the
// same headers again. Failures end up in CmtState or are passed over; they do not stop the archive
// from opening.
void TRarArchive::readComment(RAROpenArchiveDataEx& data)
{
    if (FFormat == 4 && FOldComment) {
        // Packed with the RAR 1.5-2.x methods, which this reader does not have.
        data.Flags |= ROADF_COMMENT;
        if (data.CmtBuf && data.CmtBufSize > 0) {
            data.CmtBuf[0] = 0;
            data.CmtState = ERAR_UNKNOWN_FORMAT;
        }
        FMessage = "the archive comment is of RAR 1.5-2.x, an unsupported version";
        return;
    }
    // The comment is a service header "CMT" ahead of the first file.
    const uint64_t savedPos = FNextPos;
    TRarEntry e;
    for (int i = 0; i < kMaxCommentHeaders; ++i) {
        int kind = 0;
        bool more = false;
        // Stops at the first member, at the end of the volume, at a header of unknown type or at
        // an error. An error is not reported here, since readNextEntry meets it again at the same
        // position.
        if (readAnyEntry(e, kind, more) != ERAR_SUCCESS || kind != 2)
            break;
        if (e.Name != "CMT")
            continue;
        data.Flags |= ROADF_COMMENT;
        // Without a buffer the caller learns only from the flag that there is a comment.
        if (!data.CmtBuf || data.CmtBufSize == 0)
            break;
        std::vector<uint8_t> text;
        // Both sizes come from the header, so they are bounded before anything is decoded into
        // memory.
        if (e.UnpSize > kMaxCommentBytes || e.PackSize > kMaxCommentBytes || e.UnpUnknown)
            break;
        e.Segments = {TRarSegment{e.Volume, e.DataOffset, e.PackSize}};
        // Decoded apart from the solid stream, into memory.
        const int rc = decodeToMemory(e, text);
        if (rc != ERAR_SUCCESS) {
            // With no password the comment is treated as absent and the flag is withdrawn, so
            // opening still succeeds.
            data.CmtState = rc == ERAR_MISSING_PASSWORD ? 0u : static_cast<unsigned>(rc);
            if (rc == ERAR_MISSING_PASSWORD)
                data.Flags &= ~static_cast<unsigned>(ROADF_COMMENT);
            break;
        }
        // RAR 2.9-4.x keeps a Unicode comment as UTF-16 (flagged in the service
        // header's attributes); plain comments never hold a zero byte.
        if (e.Format == 4 && !text.empty() &&
            ((e.Attributes & 1) || (text.size() % 2 == 0 && std::memchr(text.data(), 0, text.size() - 1)))) {
            const std::string utf8 = utf16leToUtf8(text.data(), text.size());
            text.assign(utf8.begin(), utf8.end());
        }
        // One byte is kept for the terminator. With a buffer of 10 and 12 bytes of ASCII text, 9
        // are copied, CmtSize is 10 and CmtState is ERAR_SMALL_BUF.
        const size_t room = data.CmtBufSize - 1;
        const size_t n = std::min(text.size(), room);
        copyUtf8Bounded(std::string_view(reinterpret_cast<const char*>(text.data()), n), data.CmtBuf, n + 1);
        data.CmtSize = static_cast<unsigned>(std::strlen(data.CmtBuf) + 1);
        data.CmtState = n < text.size() ? ERAR_SMALL_BUF : 1;
        if (data.CmtBufW)
            utf8ToWide(data.CmtBuf, data.CmtBufW, data.CmtBufSize);
        break;
    }
    // Undoes the walk above, which may also have come to the end of the archive.
    FNextPos = savedPos;
    FAtEnd = false;
}

// Reads the header at FNextPos, whatever its type, and moves FNextPos past its data. kind is 0 at
// the end of the volume, 1 for a member, 2 for a service header and 3 for another block that can
// be skipped. kind 0 with ERAR_SUCCESS is how an ordinary end is told from an error; moreVolumes
// then says whether the end block announces another volume.
int TRarArchive::readAnyEntry(TRarEntry& e, int& kind, bool& moreVolumes)
{
    kind = 0;
    moreVolumes = false;
    FEndWithoutBlock = false;
    if (FFormat == 5) {
        uint64_t type = 0, flags = 0;
        TByteCursor* c = nullptr;
        int rc = readRawHeader(FNextPos, type, flags, c);
        // The volume ends without an end block. That is noted and not treated as an error, so that
        // readNextEntry can decide whether the set goes on.
        if (rc == ERAR_END_ARCHIVE) {
            FEndWithoutBlock = true;
            return ERAR_SUCCESS;
        }
        if (rc != ERAR_SUCCESS)
            return rc;
        rc = parseEntry(*c, type, flags, FHeaderEnd, e);
        if (rc != ERAR_SUCCESS)
            return rc;
        if (type == HEAD_ENDARC) {
            const auto endFlags = c->vint();
            moreVolumes = endFlags && (*endFlags & 0x0001);
            // FNextPos stays on the end block, so another read finds the end again.
            return ERAR_SUCCESS;
        }
        FNextPos = e.DataOffset + e.PackSize;
        if (type == HEAD_FILE)
            kind = 1;
        else if (type == HEAD_SERVICE)
            kind = 2;
        else if (type == HEAD_MAIN || type == HEAD_CRYPT)
            return ERAR_BAD_DATA;
        else if (!(flags & HFL_SKIPIFUNKNOWN))
            return ERAR_BAD_DATA;
        else
            kind = 3;
        return ERAR_SUCCESS;
    }
    TBlock4 b;
    int rc = readBlock4(FNextPos, b);
    if (rc == ERAR_END_ARCHIVE) {
        FEndWithoutBlock = true;
        return ERAR_SUCCESS;
    }
    if (rc != ERAR_SUCCESS)
        return rc;
    if (b.Type == R4_ENDARC) {
        moreVolumes = (b.Flags & R4E_NEXT_VOLUME) != 0;
        return ERAR_SUCCESS;
    }
    if (b.Type == R4_MAIN)
        return ERAR_BAD_DATA;
    // Keeps the sum for FNextPos below from wrapping back to an earlier header.
    if (b.DataSize > std::numeric_limits<uint64_t>::max() - FHeaderEnd)
        return ERAR_BAD_DATA;
    if (b.Type == R4_FILE || b.Type == R4_NEWSUB) {
        rc = parseFile4(b, e);
        if (rc != ERAR_SUCCESS)
            return rc;
        kind = b.Type == R4_FILE ? 1 : 2;
    } else {
        kind = 3;
    }
    FNextPos = FHeaderEnd + b.DataSize;
    return ERAR_SUCCESS;
}

// Returns the next member, passing over service and unknown blocks and moving to the next volume
// when one ends. FAtEnd makes the end last: further calls return ERAR_END_ARCHIVE without reading.
int TRarArchive::readNextEntry(TRarEntry& e)
{
    if (FAtEnd)
        return ERAR_END_ARCHIVE;
    for (;;) {
        int kind = 0;
        bool more = false;
        // Noted before the read moves FNextPos, because headerPosition hands out this offset for a
        // later seekHeader.
        const uint64_t at = FNextPos;
        int rc = readAnyEntry(e, kind, more);
        if (rc != ERAR_SUCCESS)
            return rc;
        e.HeaderPos = at;
        if (kind == 0) {
            // Old volumes may end without an end block: the set goes on when the
            // last member is split, or when the next volume is there.
            if (!more && FEndWithoutBlock && FVolume) {
                if (FLastSplitAfter)
                    more = true;
                else
                    for (const auto& name : nextVolumeNames(FVolumeNames[FCur], FNewNumbering))
                        more = more || isRegularFile(name);
            }
            if (more) {
                // The split has been followed up by this change of volume; left set, it would call
                // for yet another one after a volume without members.
                FLastSplitAfter = false;
                rc = switchVolume();
                if (rc != ERAR_SUCCESS)
                    return rc;
                continue;
            }
            FAtEnd = true;
            return ERAR_END_ARCHIVE;
        }
        if (kind != 1)
            continue;
        FLastSplitAfter = e.SplitAfter;
        // A continuation is not a member of its own, so it is reported only in the mode that lists
        // split parts.
        if (e.SplitBefore && FOpenMode != RAR_OM_LIST_INCSPLIT) {
            // The rest of a member met before: its data belongs to a skipped
            // solid member when one waits for it.
            if (!FBacklog.empty() && FBacklog.back().SplitAfter && FBacklog.back().Name == e.Name) {
                FBacklog.back().Segments.push_back(TRarSegment{e.Volume, e.DataOffset, e.PackSize});
                FBacklog.back().SplitAfter = e.SplitAfter;
            }
            continue;
        }
        return ERAR_SUCCESS;
    }
}

// Fills the caller's structure from the next member. FPending is set only on success, so
// processFile refuses to run after a failed call.
int TRarArchive::readHeader(RARHeaderDataEx& hd)
{
    FPending = false;
    FMessage.clear();
    const int rc = readNextEntry(FEntry);
    if (rc != ERAR_SUCCESS)
        return rc;
    FPending = true;
    const TRarEntry& e = FEntry;
    const std::string& arcName = FVolumes[FCur].path();

    copyUtf8Bounded(arcName, hd.ArcName, sizeof hd.ArcName);
    utf8ToWide(arcName, hd.ArcNameW, sizeof hd.ArcNameW / sizeof(wchar_t));
    if (hd.ArcNameEx && hd.ArcNameExSize > 0)
        utf8ToWide(arcName, hd.ArcNameEx, hd.ArcNameExSize);
    copyUtf8Bounded(e.Name, hd.FileName, sizeof hd.FileName);
    utf8ToWide(e.Name, hd.FileNameW, sizeof hd.FileNameW / sizeof(wchar_t));
    if (hd.FileNameEx && hd.FileNameExSize > 0)
        utf8ToWide(e.Name, hd.FileNameEx, hd.FileNameExSize);

    hd.Flags = 0;
    if (e.SplitBefore)
        hd.Flags |= RHDF_SPLITBEFORE;
    if (e.SplitAfter)
        hd.Flags |= RHDF_SPLITAFTER;
    if (e.Encrypted)
        hd.Flags |= RHDF_ENCRYPTED;
    if (e.SolidFlag)
        hd.Flags |= RHDF_SOLID;
    if (e.isDirectory())
        hd.Flags |= RHDF_DIRECTORY;
    // Sizes are split into 32-bit halves: 5 GiB gives a high part of 1 and a low part of
    // 1073741824.
    hd.PackSize = static_cast<unsigned>(e.PackSize);
    hd.PackSizeHigh = static_cast<unsigned>(e.PackSize >> 32);
    hd.UnpSize = static_cast<unsigned>(e.UnpSize);
    hd.UnpSizeHigh = static_cast<unsigned>(e.UnpSize >> 32);
    hd.HostOS = e.ApiHostOS;
    hd.FileCRC = e.HasCrc ? e.Crc : 0;
    uint64_t ntMtime = 0;
    // The extra record's time has the finer resolution, so it goes before the whole seconds of the
    // header.
    if (e.HasNtMtime)
        ntMtime = e.NtMtime;
    else if (e.HasMtime)
        ntMtime = unixToFileTime(e.Mtime);
    if (e.Format == 4) {
        hd.FileTime = e.DosTime;
    } else {
        // When only the fine time is present it is turned back into Unix seconds:
        // 116444736010000000 / 10000000 - 11644473600 = 1.
        const int64_t unixMtime = e.HasMtime ? static_cast<int64_t>(e.Mtime)
                                             : (ntMtime ? static_cast<int64_t>(ntMtime / 10000000ull) - 11644473600ll : 0);
        hd.FileTime = (e.HasMtime || e.HasNtMtime) ? unixToDosTime(unixMtime) : 0;
    }
    hd.UnpVer = e.UnpVer;
    hd.Method = e.Format == 4 ? e.Method4 : 0x30 + e.method();
    hd.FileAttr = static_cast<unsigned>(e.Attributes);
    hd.CmtSize = 0;
    hd.CmtState = 0;
    // Reported in KiB, so 4 MiB gives 4096. Sizes too large for the 32-bit field are held at its
    // maximum.
    hd.DictSize = e.isDirectory() ? 0 : static_cast<unsigned>(std::min<uint64_t>(e.DictSize / 1024, UINT32_MAX));
    // A member with both checksums is reported with the CRC, and the hash field is then zeroed.
    if (e.HasCrc) {
        hd.HashType = RAR_HASH_CRC32;
        std::memset(hd.Hash, 0, sizeof hd.Hash);
    } else if (e.HasBlake) {
        hd.HashType = RAR_HASH_BLAKE2;
        std::memcpy(hd.Hash, e.Blake.data(), sizeof hd.Hash);
    } else {
        hd.HashType = RAR_HASH_NONE;
        std::memset(hd.Hash, 0, sizeof hd.Hash);
    }
    hd.RedirType = static_cast<unsigned>(e.RedirType);
    if (hd.RedirName && hd.RedirNameSize > 0)
        utf8ToWide(e.RedirTarget, hd.RedirName, hd.RedirNameSize);
    hd.DirTarget = 0;
    hd.MtimeLow = static_cast<unsigned>(ntMtime);
    hd.MtimeHigh = static_cast<unsigned>(ntMtime >> 32);
    hd.CtimeLow = static_cast<unsigned>(e.NtCtime);
    hd.CtimeHigh = static_cast<unsigned>(e.NtCtime >> 32);
    hd.AtimeLow = static_cast<unsigned>(e.NtAtime);
    hd.AtimeHigh = static_cast<unsigned>(e.NtAtime >> 32);
    return ERAR_SUCCESS;
}

// Gives a result only between readHeader and processFile or seekHeader, as those two clear
// FPending.
bool TRarArchive::headerPosition(size_t& volume, uint64_t& offset) const
{
    if (!FPending)
        return false;
    volume = FEntry.Volume;
    offset = FEntry.HeaderPos;
    return true;
}

// Makes the walk continue at a position from headerPosition; readHeader must follow to load the
// member there. Volumes not yet opened are opened in order on the way.
int TRarArchive::seekHeader(size_t volume, uint64_t offset)
{
    FPending = false;
    FMessage.clear();
    // A member of a solid stream needs every member before it decoded: it can
    // only be reached by the walk.
    if (FSolid)
        return fail(ERAR_BAD_ARCHIVE, "a solid archive is read in order");
    if (volume >= kMaxVolumes || (volume > 0 && !FVolume))
        return fail(ERAR_EOPEN, "no such volume");
    while (FVolumes.size() <= volume) {
        // switchVolume takes the next name from the volume in FCur, so the count has to go on from
        // the last one opened.
        FCur = FVolumes.size() - 1;
        const int rc = switchVolume();
        if (rc != ERAR_SUCCESS)
            return rc;
    }
    if (FCur != volume) {
        // The volume's own main header sets its start and header keys again.
        FCur = volume;
        const int rc = openVolume(nullptr);
        if (rc != ERAR_SUCCESS)
            return rc;
    }
    // Guards against positions before the first header or past the end; whether a header really
    // starts there shows only when it is read.
    if (offset < FArcStart || offset >= curSize())
        return fail(ERAR_BAD_DATA, "no header at that position");
    FNextPos = offset;
    FAtEnd = false;
    // Decoder state and skipped members belong to the old place in the walk.
    FStreamReady = false;
    FBacklog.clear();
    return ERAR_SUCCESS;
}

// Skips, tests or extracts the member of the last readHeader, once. Skipping needs no decoding,
// but still records what later members may need: a source for file copies or a link in a solid
// stream.
int TRarArchive::processFile(int operation, const char* destPath, const char* destName)
{
    if (!FPending)
        return FAtEnd ? ERAR_END_ARCHIVE : ERAR_UNKNOWN;
    FPending = false;
    FMessage.clear();
    TRarEntry& e = FEntry;
    const auto& vol = FVolumes[e.Volume];
    // PackSize is compared with what is left after DataOffset; adding the two could wrap for a
    // damaged header.
    const bool dataInFile = e.DataOffset <= vol.size() && e.PackSize <= vol.size() - e.DataOffset;
    const bool wanted = FOpenMode == RAR_OM_EXTRACT && (operation == RAR_TEST || operation == RAR_EXTRACT);
    if (!wanted) {
        if (!dataInFile)
            return fail(ERAR_EREAD, "the data of " + e.Name + " runs past the end of the archive");
        if (!e.SplitAfter) {
            e.Segments = {TRarSegment{e.Volume, e.DataOffset, e.PackSize}};
            remember(e);
        }
        // A skipped member of a solid stream is decoded later, if a later member needs it.
        if (FSolid && FOpenMode == RAR_OM_EXTRACT && !e.Directory && e.method() != 0 && !e.RedirType) {
            // A member without the solid flag starts a fresh stream, so nothing queued before it
            // can be needed any more.
            if (!e.SolidFlag)
                FBacklog.clear();
            e.Segments = {TRarSegment{e.Volume, e.DataOffset, e.PackSize}};
            // For a split member this holds the first part only. readNextEntry adds the others
            // when it meets them, as long as SplitAfter is set.
            FBacklog.push_back(e);
        }
        return ERAR_SUCCESS;
    }
    if (e.isDirectory() && operation == RAR_EXTRACT)
        return extractTo(e, destPath, destName);
    // A directory has no data to test.
    if (e.isDirectory())
        return ERAR_SUCCESS;
    e.Segments = {TRarSegment{e.Volume, e.DataOffset, e.PackSize}};
    if (!dataInFile)
        return fail(ERAR_EREAD, "the data of " + e.Name + " runs past the end of the archive");
    // Must come before decoding, as the decoder needs the segments of all volumes. It moves FCur,
    // so the walk goes on in the volume with the last part.
    const int rc = collectSegments(e);
    if (rc != ERAR_SUCCESS)
        return rc;
    remember(e);
    if (operation == RAR_EXTRACT)
        return extractTo(e, destPath, destName);
    return decode(e, true, -1);
}

// A repeated name replaces the earlier member, so a copy refers to the latest one. At the limit
// nothing more is stored, not even a replacement.
void TRarArchive::remember(const TRarEntry& e)
{
    // Members a later file copy may name: whole in one volume, and decodable on
    // their own (not part of a solid stream).
    constexpr size_t kMaxRemembered = 65536;
    if (FSolid || e.Directory || e.RedirType != 0 || e.SplitBefore || e.SplitAfter || e.Segments.size() != 1 ||
        FRemembered.size() >= kMaxRemembered)
        return;
    FRemembered.insert_or_assign(e.Name, e);
}

// Opens volumes until the last part of e is found and appends one segment for each. Every part
// must be the first member in its volume, continue a split and have the same name; anything else
// means that the wrong volume was supplied.
int TRarArchive::collectSegments(TRarEntry& e)
{
    while (e.SplitAfter) {
        int rc = switchVolume();
        if (rc != ERAR_SUCCESS)
            return rc;
        TRarEntry part;
        int kind = 0;
        bool more = false;
        rc = readAnyEntry(part, kind, more);
        // Service and unknown blocks may come before the continuation. Kind 0 ends the loop too
        // and is refused below.
        while (rc == ERAR_SUCCESS && kind != 0 && kind != 1)
            rc = readAnyEntry(part, kind, more);
        if (rc != ERAR_SUCCESS)
            return fail(rc, "damaged volume " + FVolumes[FCur].path());
        if (kind != 1 || !part.SplitBefore || part.Name != e.Name)
            return fail(ERAR_BAD_DATA, "volume " + FVolumes[FCur].path() + " does not continue " + e.Name);
        const auto& vol = FVolumes[part.Volume];
        if (part.DataOffset > vol.size() || part.PackSize > vol.size() - part.DataOffset)
            return fail(ERAR_EREAD, "the data of " + e.Name + " runs past the end of " + vol.path());
        e.Segments.push_back(TRarSegment{part.Volume, part.DataOffset, part.PackSize});
        e.SplitAfter = part.SplitAfter;
        // Parts read here do not pass through readNextEntry, so the flag it uses at the end of a
        // volume is kept up to date here.
        FLastSplitAfter = part.SplitAfter;
        // The checksum of the whole member is in its last part.
        if (!part.SplitAfter) {
            e.HasCrc = part.HasCrc;
            e.Crc = part.Crc;
            e.HasBlake = part.HasBlake;
            e.Blake = part.Blake;
        }
    }
    return ERAR_SUCCESS;
}

} // namespace vesk::unrar
