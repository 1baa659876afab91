#pragma once

#include <sys/stat.h>

#include <string>

// What another user of a shared folder like /var/tmp may leave at a path a
// program means to create.
enum class Planted { Nothing, OwnFile, LinkToNothing, LinkToFile, Fifo, Folder, OtherUsersFile };

// Puts `planted` at `path` (in a folder like /var/tmp: sticky, writable by
// all); links point at `elsewhere`, which LinkToFile fills with "precious"
// (0600), OwnFile leaves "own" and OtherUsersFile "theirs" (made as nobody,
// so root only). Links and the FIFO are made by this process itself, so the
// kernel's protection of sticky folders (fs.protected_*) has no say. Returns
// why it could not, or "".
std::string plant(Planted planted, const std::string& path, const std::string& elsewhere);

// Expects what `plant` left to be as it was: nothing made through a link,
// `elsewhere` unchanged since `before` (its stat after planting), the FIFO,
// folder and nobody's file still there. For Nothing and OwnFile, a regular
// file of this user at `path` holding "" or "own".
void expectPlantedUntouched(Planted planted, const std::string& path, const std::string& elsewhere,
                            const struct stat& before);

// Makes the file `path` (which must not exist) with `content` as the user
// nobody (uid and gid 65534) would: from a child that drops to that user.
// False when the child could not (not root, or nobody may not write there).
bool writeFileAsNobody(const std::string& path, const std::string& content);
