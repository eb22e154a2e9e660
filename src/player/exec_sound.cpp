// Executor (main thread): sound commands on the music, voice and effect channels.
#include "player/game_functions.h"

#include "services/common/conversions.h"

#include <stdexcept>
#include <thread>

namespace vesk::player {

using services::kForcedStop;

namespace {

// The channels whose commands replace one another: a chain's next effect is on the chain's channel.
QString OrderChannel(const QString& channel)
{
    return channel == QStringLiteral("SEQNX") ? QStringLiteral("SEQ") : channel;
}

} // namespace

bool TGameFunctions::StartSound(const QString& type, const QString& file, double fin, double fout, bool loop,
                                double delay, std::function<void(bool)> done, std::function<void()> finishLater)
{
    // Without a loader or a sound manager there is nothing to play, nor to fail;
    // with a loader but no sound output the sound is still read and decoded, so a
    // missing or damaged one is told all the same.
    if (!FLoader || !FSound) {
        if (FLoader && !file.isEmpty())
            FLoader->CheckSound(file);
        if (done)
            done(true);
        return true;
    }
    const QString order = OrderChannel(type.toUpper());
    const uint64_t mine = ++FSoundOrder[order];
    const std::shared_ptr<services::TVeskStore> store = FLoader->DataStore();
    if (!store || store->IsCached(file) || !store->HasInnerFile(file)) {
        const bool ok = FLoader->LoadSoundFromArc(*FSound, type, file, fin, fout, loop, delay);
        if (done)
            done(ok);
        return true;
    }
    // A member the prefetch did not keep in memory may take the archive a
    // tenth of a second (music of megabytes): it is read on a worker, and the
    // main thread plays it when it is there. The record completes then, as it
    // would have here. A later command on the channel wins over a late read.
    std::weak_ptr<TGameFunctions> weak = weak_from_this();
    std::shared_ptr<TReadsInFlight> reads = FSoundReads;
    // The command's place, taken while it runs: the read may fail after it is over.
    TCommandPlace place = FLoader->CommandPlace();
    {
        std::lock_guard lock(reads->Lock);
        ++reads->Count;
    }
    // Told last, while the worker still holds what it uses (the functions object
    // may go away on this thread when `self` is let go).
    auto over = [reads] {
        std::lock_guard lock(reads->Lock);
        --reads->Count;
        reads->Done.notify_all();
    };
    std::thread([weak, store = store, over, type, file, fin, fout, loop, delay, order, mine, done = std::move(done),
                 finishLater = std::move(finishLater), place = std::move(place)]() mutable {
        // The sound's own copy is made here too: megabytes copied into fresh
        // memory cost the main thread as much as the read.
        services::SoundBytes bytes;
        bool unreadable = false;
        try {
            const services::TStoreBuffer read = store->ExtractBytes(file, true);
            unreadable = !read;
            bytes = TVeskStoreLoader::SoundBytesOf(read);
        } catch (const std::exception&) {
            bytes = nullptr; // reported below as a member that cannot be loaded
        }
        store.reset(); // let go here, before the read is told over
        auto self = weak.lock();
        if (!self) {
            if (finishLater)
                finishLater();
            over();
            return;
        }
        self->RunOnMain([weak, bytes, unreadable, type, file, fin, fout, loop, delay, order, mine, done, finishLater,
                         place] {
            bool ok = true;
            if (auto me = weak.lock(); me && me->FLoader && me->FSound && me->FSoundOrder.value(order) == mine)
                ok = me->FLoader->PlaySoundData(*me->FSound, type, file, bytes, fin, fout, loop, delay, unreadable,
                                                place);
            if (done)
                done(ok);
            if (finishLater)
                finishLater();
        });
        over();
    }).detach();
    return false;
}

bool TGameFunctions::ExecSound(const TSyncData& d, const std::function<void()>& finishLater)
{
    const qsizetype tab = d.Data3.indexOf(u'\t');
    const QString command = (tab < 0 ? d.Data3 : d.Data3.left(tab)).toUpper();
    double fade = 0;
    if (tab >= 0 && !TryStrToFloat(QStringView(d.Data3).mid(tab + 1).trimmed(), fade))
        fade = 1;
    const QString channel = d.Data1.toUpper();
    auto p = Player();
    // An effect of a chain that cannot be loaded never ends: it leaves the
    // chain at once, or every later effect would wait behind it.
    std::weak_ptr<TGameFunctions> weak = weak_from_this();
    auto chainGoesOn = [weak](bool ok) {
        if (auto self = weak.lock(); self && !ok)
            self->SEQCallBack();
    };
    if (command == QStringLiteral("PLAY")) {
        if (p)
            p->WithSaveData([&](TMemIniFile& ini) { ini.WriteString(QStringLiteral("Sound"), d.Data1, d.Data2); });
        if (Skipping()) {
            if (channel == QStringLiteral("BGM"))
                return StartSound(channel, d.Data2, 0.5, 1, true, 0, {}, finishLater);
            if (channel == QStringLiteral("VOICE") && FLoader && FLoader->SyncVoiceFlag())
                return StartSound(channel, d.Data2, 0.5, 1, true, 0, {}, finishLater);
        } else if (channel == QStringLiteral("SEQ")) {
            bool only = false;
            {
                std::lock_guard lock(FLock);
                FSoundQueue << d.Data2;
                only = FSoundQueue.size() == 1;
            }
            if (only)
                return StartSound(channel, d.Data2, fade, fade, true, 0, chainGoesOn, finishLater);
        } else if (channel == QStringLiteral("SE")) {
            double delay = 0;
            if (!TryStrToFloat(QStringView(d.Data4).trimmed(), delay))
                delay = 0;
            return StartSound(channel, d.Data2, fade, fade, false, delay, {}, finishLater);
        } else {
            return StartSound(channel, d.Data2, fade, fade, true, 0,
                              channel == QStringLiteral("SEQNX") ? chainGoesOn : std::function<void(bool)>(),
                              finishLater);
        }
    } else if (command == QStringLiteral("STOP") || command == QStringLiteral("FORCESTOP")) {
        const bool forced = command == QStringLiteral("FORCESTOP");
        ++FSoundOrder[OrderChannel(channel)];
        if (p)
            p->WithSaveData([&](TMemIniFile& ini) { ini.WriteString(QStringLiteral("Sound"), d.Data1, QString()); });
        if (!FSound)
            return true;
        const uint32_t size = forced ? kForcedStop : 0;
        if (channel == QStringLiteral("BGM")) {
            if (forced)
                FSound->Play_Background(nullptr, size, {}, 0, 0.5, 1, true);
            else
                FSound->Play_Background(nullptr, size, {}, 0, fade, fade, true);
        } else if (channel == QStringLiteral("VOICE")) {
            FSound->Play_Voice(nullptr, size, 1, nullptr, {}, 0, true);
        } else if (channel == QStringLiteral("SE")) {
            FSound->Play_SE(nullptr, size, 0, {}, 0);
        }
    } else if (channel == QStringLiteral("VOLUME")) {
        double v = 0;
        if (!TryStrToFloat(QStringView(d.Data3).trimmed(), v))
            throw std::invalid_argument("'" + d.Data3.toStdString() + "' is not a valid floating point value");
        if (!FSound)
            return true;
        const QString target = d.Data2.toUpper();
        if (target == QStringLiteral("BGM"))
            FSound->SetVolumeBGM(v);
        else if (target == QStringLiteral("VOICE"))
            FSound->SetVolumeVoice(v);
        else if (target == QStringLiteral("SE"))
            FSound->SetVolumeSE(v);
    }
    return true;
}

} // namespace vesk::player
