#pragma once
// The text that tells layouts about the player's game set-up: the game's graphics test, two
// display settings, minutes since installation and the game's own data, as one packed message.
#include <string>

// From the registry values the game writes under the launcher's key and the installation folder.
std::string BuildGameDataMessage();
