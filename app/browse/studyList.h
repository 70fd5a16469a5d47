// The study and series browser of one patient: a full screen pushed by the
// home screen, or a side panel beside its patient table on wide windows.
//
// Skeleton: the list itself is not built yet. The interface below is what the
// home screen calls.
#pragma once

#include <string>

#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"

class studyList : public cocos2d::Layer {
 public:
  // A new autoreleased list; null when init fails.
  static studyList* create();
  // A scene with one list filling the window (tag 100), laid out without the
  // panel flag; the caller finds the list by tag, calls setPatient and pushes.
  static cocos2d::Scene* createScene();

  bool init() override;
  // Builds the screen for the content size set before; panel = side panel.
  void setupLayout(bool panel);
  // Shows the studies of the patient with this database id.
  void setPatient(const std::string& patientID);
};
