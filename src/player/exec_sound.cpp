// Executor (main thread): sound commands on the music, voice and effect channels.
#include "player/game_functions.h"

#include "services/common/conversions.h"

#include <stdexcept>

namespace vesk::player {

using services::kForcedStop;

void TGameFunctions::PlaySound(const QString& type, const QString& file, double fin, double fout, bool loop, double delay)
{
    if (FLoader && FSound)
        FLoader->LoadSoundFromArc(*FSound, type, file, fin, fout, loop, delay);
    else if (FLoader && !file.isEmpty())
        FLoader->ReadMember(file); // no sound output: a damaged member is still told
}

void TGameFunctions::ExecSound(const TSyncData& d)
{
    const qsizetype tab = d.Data3.indexOf(u'\t');
    const QString command = (tab < 0 ? d.Data3 : d.Data3.left(tab)).toUpper();
    double fade = 0;
    if (tab >= 0 && !TryStrToFloat(QStringView(d.Data3).mid(tab + 1).trimmed(), fade))
        fade = 1;
    const QString channel = d.Data1.toUpper();
    auto p = Player();
    if (command == QStringLiteral("PLAY")) {
        if (p)
            p->WithSaveData([&](TMemIniFile& ini) { ini.WriteString(QStringLiteral("Sound"), d.Data1, d.Data2); });
        if (Skipping()) {
            if (channel == QStringLiteral("BGM"))
                PlaySound(channel, d.Data2, 0.5, 1, true, 0);
            else if (channel == QStringLiteral("VOICE") && FLoader && FLoader->SyncVoiceFlag())
                PlaySound(channel, d.Data2, 0.5, 1, true, 0);
        } else if (channel == QStringLiteral("SEQ")) {
            bool only = false;
            {
                std::lock_guard lock(FLock);
                FSoundQueue << d.Data2;
                only = FSoundQueue.size() == 1;
            }
            if (only)
                PlaySound(channel, d.Data2, fade, fade, true, 0);
        } else if (channel == QStringLiteral("SE")) {
            double delay = 0;
            if (!TryStrToFloat(QStringView(d.Data4).trimmed(), delay))
                delay = 0;
            PlaySound(channel, d.Data2, fade, fade, false, delay);
        } else {
            PlaySound(channel, d.Data2, fade, fade, true, 0);
        }
    } else if (command == QStringLiteral("STOP") || command == QStringLiteral("FORCESTOP")) {
        const bool forced = command == QStringLiteral("FORCESTOP");
        if (p)
            p->WithSaveData([&](TMemIniFile& ini) { ini.WriteString(QStringLiteral("Sound"), d.Data1, QString()); });
        if (!FSound)
            return;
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
            return;
        const QString target = d.Data2.toUpper();
        if (target == QStringLiteral("BGM"))
            FSound->SetVolumeBGM(v);
        else if (target == QStringLiteral("VOICE"))
            FSound->SetVolumeVoice(v);
        else if (target == QStringLiteral("SE"))
            FSound->SetVolumeSE(v);
    }
}

} // namespace vesk::player
