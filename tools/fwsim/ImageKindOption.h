// Which build of the driver images fwsim boots: `run --image-kind so|efi` (and
// --efi-dir), and the kinds `list` shows for each image.
#pragma once

#include <ostream>
#include <string>

#include "emu/Platform.h"

namespace CLI {
class App;
}

namespace fwsim {

struct ImageKindChoice {
  std::string kind;    // "so", "efi" or empty (not given)
  std::string efiDir;  // empty: the platform's default
};

void addImageKindOptions(CLI::App &run, ImageKindChoice &choice);

// The option, else FWSIM_IMAGE_KIND, else efi: the runner shows what ships.
emu::ImageKind runImageKind(const ImageKindChoice &choice);

// Every image name found, with the kinds it is available in, the notebook's
// drivers apart from the images only the tests load. Empty directories: the
// platform's defaults.
void listImagesByKind(std::ostream &out, const std::string &imageDir, const std::string &efiDir);

}  // namespace fwsim
