#pragma once
// The game-information post: when the player allows it ("Input/SendInfoMap") and a destination
// is configured ("Input/SendInfoHost" and "Input/SendInfoPath", empty by default), the player's
// people report where they live, how many they are and a small picture of the screen once a game
// day, and a closing report when the game is cleared. Everything sent is read on the main thread
// when the post is made; a worker thread at below-normal priority only scales, encodes and sends,
// one post at a time, so the game never waits for the network. The worker is drained when the
// program shuts down.
#include "platform/Https.h"

#include <cstdint>
#include <string>
#include <vector>

class CEntityFaction;

/// What the post needs of the layers above the simulation; either call may be null.
struct CInfoPostServices
{
    /// The current authentication code (decimal digits); null: "0".
    std::u16string (*authCode)() = nullptr;
    /// The window's last frame as 8-bit RGBA, bottom row first (as the device reads it); false
    /// when there is none.
    bool (*capture)(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height) = nullptr;
    /// The service's port.
    uint16_t port = 443;
};
void SetInfoPostServices(const CInfoPostServices& services);
const CInfoPostServices& GetInfoPostServices();

/// One post as made on the main thread.
struct CInfoPostJob
{
    /// The 13 pairs in their order; "screenshot" is "0" until the worker encodes the picture.
    std::vector<HttpFormField> fields;
    /// The captured frame, bottom row first; width 0: none.
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    std::u16string host;
    std::u16string path;
    uint16_t port = 443;
    /// The post made when a game is cleared: it never replaces another.
    bool closing = false;
};

/// The picture sent: 384 pixels wide, height h x 384 / w, each pixel the captured one at
/// (trunc(k x w / 384), trunc(j x h / H)) counted from the top, as a JPEG of quality 90 in
/// Base64. "0" without a picture, for a picture less than one row high once scaled, or when the
/// buffer is shorter than its size says.
std::u16string EncodeInfoPicture(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height);

/// The 13 pairs of a post, read now. With no faction (the closing post) every value but
/// "authtoken" and "id" is "0".
std::vector<HttpFormField> MakeInfoPostFields(CEntityFaction* faction);

/// Whether the player allows the post and a host is configured.
bool IsInfoPostWanted();
/// Makes a post when IsInfoPostWanted: with a faction the daily one (values and picture read
/// now), without one the closing one. Never waits for the network; false when nothing was made.
bool PostGameInfo(CEntityFaction* faction);
/// Hands a made post to the worker. A daily post still waiting when the next comes is replaced
/// by it; a closing post always waits its turn.
void SubmitInfoPost(CInfoPostJob job);
/// Waits until every handed post has been sent or has failed.
void WaitForInfoPosts();
/// Sends what waits, then ends the worker; the next post starts a new one.
void ShutdownInfoPosts();
