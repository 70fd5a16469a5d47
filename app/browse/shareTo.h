// Shares a folder by e-mail: packs it into a zip archive on a one-shot job
// under the busy overlay, then hands the mail with the archive attached to
// the desktop's mail program. An invisible node the screen adds to itself.
//
// Skeleton: the share is not built yet.
#pragma once

#include <string>

#include "engine/2d/Node.h"

class shareTo : public cocos2d::Node {
 public:
  // A new autoreleased node; null when init fails.
  static shareTo* create();
  bool init() override;
  // Packs `folder` (absolute) and mails it; `name` ends the mail's subject.
  void shareFolder(std::string folder, std::string name);
};
