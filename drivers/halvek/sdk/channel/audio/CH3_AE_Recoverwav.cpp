#include "drivers/halvek/sdk/channel/audio/CH3_AE_Recoverwav.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_AudioController.h"
#include "platform/Value.h"
#include "platform/audio/AudioPlayer.h"

namespace drennik {

std::vector<uint8_t> CH3_AE_Recoverwav::clipBytes() {
  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, mono: 17 bytes of side information, then the "Info" header (flags:
  // frames, bytes, table of contents, quality), one frame, its table of contents rising evenly.
  std::vector<uint8_t> clip = {0xFF, 0xFB, 0x90, 0xC4};
  clip.resize(4 + 17, 0x00);
  for (char c : std::string("Info")) clip.push_back(static_cast<uint8_t>(c));
  for (uint8_t b : {0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xA1}) clip.push_back(b);
  for (int i = 0; clip.size() < 132; ++i) clip.push_back(static_cast<uint8_t>(i * 3));
  return clip;
}

namespace {
std::filesystem::path recoverPath() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return dir / "recoversound.mp3";
}
}  // namespace

std::string CH3_AE_Recoverwav::CreateRecoverWavInTemp() {
  const auto path = recoverPath();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto clip = clipBytes();
  out.write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
  return out ? path.string() : std::string();
}

void CH3_AE_Recoverwav::DeleteRecoverWavInTemp() {
  std::error_code ec;
  std::filesystem::remove(recoverPath(), ec);
}

void CH3_AE_Recoverwav::TryRecover() {
  DeleteRecoverWavInTemp();
  const std::string path = CreateRecoverWavInTemp();
  if (!path.empty()) {
    // Playing anything through the media service is what brings it back; a player that refuses the clip's
    // format has nothing to play, and the session is set up afresh either way.
    std::ifstream in(path, std::ios::binary);
    const platform::Bytes clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto player = platform::audio::AudioPlayer::create(clip)) player->play();
  }
  DeleteRecoverWavInTemp();
  CH3_AE_AudioController::ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd();
}

}  // namespace drennik
