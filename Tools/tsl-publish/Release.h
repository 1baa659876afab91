#pragma once

#include <string>
#include <vector>

namespace publish {

// Everything one release is made of.
struct ReleaseRequest {
  std::string application;  // the application bundle ("Tessel Dezerudav.app")
  // The installer's sections in order: "Introduction", "Install", "Summary"
  // or the path of a plug-in bundle. Empty: Introduction, Install, Summary.
  std::vector<std::string> sections;
  std::string version;          // written into the application and the plug-ins
  std::string systemRelease;    // the lowest system release the image is for
  std::string protocolVersion;  // C2_ProtocolVersion
  std::string minimumVersion;   // C2_ProductVersionMin
  std::string key, certificate, chain;  // the signer's PEM files; chain may be empty
  std::string baseUrl;          // where the folder is published ("http://host/path/")
  std::string imageName;        // empty: "TSLInstaller-VERSION-macRELEASE.dmg"
  std::string folder;           // the published folder, made when missing
};

struct ReleaseResult {
  std::string image;  // its path
  std::string uri;    // its address, as the version file now gives it
};

// Makes the signed package (the payload archive of the application, the
// plug-ins and their section list, the archive's signature and then the
// whole package's), puts it in a disk image in the folder and adds or
// replaces the release's entry in the folder's version file
// (updateVersionFile), written atomically. The version file is checked
// before anything is made and written last, so that a failure leaves it as
// it was. Work happens in a private folder under TMPDIR, removed at the
// end. Throws PublishError.
ReleaseResult makeRelease(const ReleaseRequest& request);

}  // namespace publish
