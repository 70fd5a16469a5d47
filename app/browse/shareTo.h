// Shares a folder by e-mail: packs it into a zip archive on a one-shot job
// under the busy overlay, then hands the mail with the archive attached to
// the desktop's mail program. An invisible node the screen adds to itself;
// it removes itself once the packing failed or xdg-email could not start,
// else once xdg-email has ended (waited for on a thread of its own: with a
// mail program set up it may run as long as that program). Whenever the
// mail was not handed over, the message says so and names the archive.
//
// Archives are written to kq/tmp/zip/ under the writable path, named by the
// current time in seconds ("-1", "-2" ... appended when that name is
// taken). They stay for the rest of the run, so a mail program that reads
// its attachment late still finds it; the home screen empties the folder
// at the next start.
#pragma once

#include <string>

#include "engine/2d/Node.h"
#include "toolkit/foundation/NSNotificationCenter.h"

class shareTo : public cocos2d::Node {
 public:
  // The overlay button's title colour.
  static const cocos2d::Color3B kButtonColour;

  // A new autoreleased node; null when init fails.
  static shareTo* create();
  bool init() override;
  void cleanup() override;
  // Packs `folder` (absolute) and mails it; `name` ends the mail's subject.
  // An empty folder leaves the node idle.
  void shareFolder(std::string folder, std::string name);
  void onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data);

  // Body of the packing job: 0 when `archive` was written and is not
  // empty, else -1.
  static int zipJob(const std::string& archive, const std::string& folder);
  // A free archive path in `folder` named by `seconds`: "<s>.zip", else
  // "<s>-1.zip", "<s>-2.zip" ...
  static std::string freeArchivePath(const std::string& folder, const std::string& seconds);
  // The busy overlay over `parent`: black at 0.85, white text, the
  // localised message and one localised "cancelButton" button (1003).
  static void showBusyOverlay(cocos2d::Node* parent, const std::string& messageKey);

  std::string folder;
  std::string name;
  std::string zipPath;
  // The overlay's button was pressed while this share packed.
  bool cancelled = false;

 protected:
  // "mailNotAvailable" and the archive's path, the path as one
  // left-to-right run (NSUI::leftToRightRun) in either reading direction.
  std::string noMailMessage() const;

  shareTo() = default;
  ~shareTo() override;
};
