// The multi-view's dispatcher: which cell a viewer command acts on, which
// linked cells follow it, when a 2-D cell becomes a volume cell and back, and
// what the multi-view tells the screen it sits on.
//
// A command acts on the focused cell, or on the cell of the viewer that sent
// it. A 2-D cell (kinds 0-4) carries a command out through its router, a
// volume cell (kinds 5, 6) through the volume viewer's command entry; the
// multi-view is the sender either way, so that both recognise the command as
// coming from above.
#include <vector>

#include "imaging/view/isActorImage.h"
#include "imaging/view/isActorROIBase.h"
#include "imaging/view/isActorVR.h"
#include "imaging/view/isClut.h"
#include "imaging/view/isInteractorImage.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/viewers/isViewerVR.h"
#include "toolkit/foundation/NSJson.h"
#include "toolkit/foundation/NSLanguage.h"
#include "toolkit/foundation/NSNotifyIds.h"
#include "toolkit/widgets/NSMessageBox.h"

namespace isImageSDK {

namespace {

// How long the refusal message from refuseWhileMaximised stays on screen, in seconds.
constexpr float kMessageSeconds = 2.0f;

using CellSet = std::vector<KeyViewProperty*>;

// Kind tests used by the dispatcher: planar is slice through oblique (the 2-D kinds 0-4), volume
// is VR or MIP (5 and 6), and orthogonal is the axial-to-coronal range.
bool isPlanar(int kind) { return kind >= VIEW_KIND_SLICE && kind <= VIEW_KIND_OBLIQUE; }
bool isVolumeKind(int kind) { return kind == VIEW_KIND_VR || kind == VIEW_KIND_MIP; }
bool isOrthogonal(int kind) { return kind >= VIEW_KIND_AXIAL && kind <= VIEW_KIND_CORONAL; }

// Cell filters passed to handToSet; each one reads the kind from the cell's current viewer.
bool is2D(KeyViewProperty* cell) { return isPlanar(cell->getViewKind()); }
bool notVolume(KeyViewProperty* cell) { return !isVolumeKind(cell->getViewKind()); }
// The filter that keeps every member of a set.
bool any(KeyViewProperty*) { return true; }

}  // namespace

// ---------------------------------------------------------------- plumbing

KeyViewProperty* isViewerMulti::commandTarget(cocos2d::Ref* sender) {
  // A sender that is a viewer picks its own cell and never falls back to the focus, so a viewer
  // whose cell findCell cannot find gets its command ignored. Any other sender, or none, picks the
  // focused cell.
  if (sender)
    if (auto* viewer = dynamic_cast<isViewer*>(sender)) return findCell(viewer);
  return focusedCell;
}

// A null cell, or a viewer that is neither a viewer cell nor a volume viewer, receives nothing.
void isViewerMulti::handDown(KeyViewProperty* cell, unsigned int id, NSUI::NSNotificationData* data) {
  if (!cell) return;
  // The multi-view goes down as sender; the volume viewer's focus handling compares the sender
  // with its relay target and takes this path for "from above".
  cocos2d::Ref* self = this;
  isViewer* viewer = cell->getViewer();
  if (auto* browser = dynamic_cast<isViewerBrowser*>(viewer))
    browser->handleNotification(id, data, self);
  else if (isViewerVR* vr = asVolumeViewer(viewer))
    vr->onNotification(id, data, self);
}

// Members are handed the command one by one in set order, and the filter is checked on each just
// before its turn.
template <class Keep>
void isViewerMulti::handToSet(const std::vector<KeyViewProperty*>& set, unsigned int id,
                              NSUI::NSNotificationData* data, Keep keep) {
  for (KeyViewProperty* cell : set)
    if (keep(cell)) handDown(cell, id, data);
}

void isViewerMulti::postToParent(unsigned int id, NSUI::NSNotificationData* data, bool immediate) {
  // The screen is the target; the header's rule is that without a parent the post goes to the
  // broadcast channel.
  if (auto* nc = NSUI::NSNotificationCenter::getInstance())
    nc->postNotification(this, static_cast<int>(id), data, getParent(), immediate);
}

void isViewerMulti::postToolsRelayout(bool volume) {
  if (auto* nc = NSUI::NSNotificationCenter::getInstance())
    nc->postNotificationInt(this, NOTIFY_TOOLS_RELAYOUT, volume ? 1 : 0, nullptr, false);
}

void isViewerMulti::refuseWhileMaximised() {
  NSUI::showMessageBox(NSUI::getLocalizedString("backToNormalSize"), kMessageSeconds);
}

// ---------------------------------------------------------------- the dispatcher

void isViewerMulti::handleNotification(unsigned int id, NSUI::NSNotificationData* data, cocos2d::Ref* sender) {
  // Every command needs a target cell; without one it is dropped before any kind test.
  KeyViewProperty* target = commandTarget(sender);
  if (!target) return;
  const int kind = target->getViewKind();
  CellSet set;

  // Each case returns; ids not listed here are dropped.
  switch (static_cast<int>(id)) {
    case NOTIFY_SLICE_NEXT:
    case NOTIFY_SLICE_PREVIOUS:
      dispatchSliceStep(target, id, data);
      return;

    case NOTIFY_SET_SLICE_INDEX:
      // A slice index needs data that carries it in intValue; it goes only to a 2-D cell's
      // browser, as its first slice.
      if (isPlanar(kind) && data)
        if (isViewerBrowser* browser = asViewerCell(target)) browser->setFirstSlice(data->intValue, true);
      return;

    case NOTIFY_ROTATE_3D:
      // Rotation goes to any kind from axial up to MIP, so both orthogonal 2-D cells and volume
      // cells receive it.
      if (kind >= VIEW_KIND_AXIAL && kind <= VIEW_KIND_MIP) handDown(target, id, data);
      return;

    case NOTIFY_VIEW_TYPE_AXIAL:
    case NOTIFY_VIEW_TYPE_SAGITTAL:
    case NOTIFY_VIEW_TYPE_CORONAL:
      dispatchPlaneKind(target, id);
      return;

    // Layout and opacity commands act on a 2-D cell only and never reach its linked partners.
    case NOTIFY_VIEW_CMD_9013:
    case NOTIFY_LAYOUT_1X1:
    case NOTIFY_LAYOUT_1X2:
    case NOTIFY_LAYOUT_2X1:
    case NOTIFY_LAYOUT_2X2:
    case NOTIFY_OPACITY_LINEAR:
    case NOTIFY_OPACITY_LOG:
    case NOTIFY_OPACITY_LOG_INVERSE:
      if (isPlanar(kind)) handDown(target, id, data);
      return;

    case NOTIFY_VIEW_TYPE_VR:
    case NOTIFY_VIEW_TYPE_MIP:
      dispatchVolumeKind(target, id);
      return;

    case NOTIFY_VIEW_SYNC:
      collectLinked(target, set);
      if (isPlanar(kind)) {
        // A 2-D source hands the sync to its linked set, leaving out volume cells.
        handToSet(set, id, data, notVolume);
      } else if (isVolumeKind(kind)) {
        for (size_t i = 0; i < set.size(); ++i) handDown(target, id, data);
      }
      return;

    case NOTIFY_WINDOW_DEFAULT:
    case NOTIFY_WINDOW_PRESET:
    case NOTIFY_CLUT_SELECT:
      dispatchWindow(target, id, data);
      return;

    case NOTIFY_TOOL_SELECT:
    case NOTIFY_TOOL_WINDOW_BY_TOUCH:
    case NOTIFY_TOOL_ZOOM:
    case NOTIFY_TOOL_MOVE:
    case NOTIFY_TOOL_ROTATE:
    case NOTIFY_TOOL_PROBE:
    case NOTIFY_ROI_LINE:
    case NOTIFY_ROI_POINT:
    case NOTIFY_ROI_ANGLE:
    case NOTIFY_ROI_CIRCLE:
    case NOTIFY_ROI_POLYGON:
      dispatchTool(target, id, data);
      return;

    case NOTIFY_ROI_REMOVE:
      dispatchRemoveROI(target);
      return;

    case NOTIFY_PLAY_TOGGLE:
    case NOTIFY_PLAY_PRIOR:
    case NOTIFY_PLAY_NEXT:
      // Playback goes to the target alone, whether it is 2-D or volume.
      if (isPlanar(kind) || isVolumeKind(kind)) handDown(target, id, data);
      return;

    case NOTIFY_VR_ORIENTATION:
      // Orientation presets only make sense for a volume cell, which turns them into lookFromSide.
      if (isVolumeKind(kind)) handDown(target, id, data);
      return;

    case NOTIFY_SYNC_PAN:
    case NOTIFY_SYNC_ZOOM:
    case NOTIFY_SYNC_WINDOW:
    case NOTIFY_FOCAL_POINT:
      dispatchSync(target, id, data);
      return;

    case NOTIFY_FOCUS_REQUEST:
      dispatchFocus(target);
      return;

    case NOTIFY_HIDE_SLICE_CONTROLS:
      if (isPlanar(kind))
        if (isViewerBrowser* browser = asViewerCell(target)) browser->hideControls();
      return;

    // Unknown ids are neither handed down nor posted to the screen.
    default:
      return;
  }
}

// ---------------------------------------------------------------- slices

void isViewerMulti::dispatchSliceStep(KeyViewProperty* target, unsigned int id, NSUI::NSNotificationData* data) {
  // The screen follows every step request, also one that goes nowhere.
  postToParent(id, nullptr, true);
  // From here on the step is carried out; the oblique kind is outside the slice..coronal range and
  // does not step.
  const int kind = target->getViewKind();
  if (kind < VIEW_KIND_SLICE || kind > VIEW_KIND_CORONAL) return;

  // Not past either end of the stack, judged on the cell's first viewer.
  isViewerBrowser* browser = asViewerCell(target);
  // A viewer cell with an empty grid has no first viewer to judge the bounds by.
  if (!browser || browser->getImageViewers().empty()) return;
  isActorImage* actor = isViewerBrowser::imageActorOf(browser->getImageViewers().at(0));
  if (!actor || !actor->isPlaneMode() || !actor->getPlane()) return;
  const int index = actor->getSliceIndex();
  const int count = actor->getPlane()->getSliceCount();
  // Example with 10 slices: NEXT is allowed for index 0 to 8 and PREVIOUS for 1 to 9, so index 9
  // does not go forward and 0 does not go back.
  const bool inside = id == NOTIFY_SLICE_NEXT ? index >= 0 && index < count - 1 : index >= 1 && index <= count - 1;
  if (!inside) return;

  // An unlinked cell steps alone and hands no focal point across.
  if (!target->getViewer()->linked) {
    handDown(target, id, data);
    return;
  }
  // The same-kind partners are gathered before the target moves; the sync below then copies the
  // target's new slice to each of them.
  CellSet same;
  collectLinkedSameKind(target, same);
  // The target steps first, so syncCell copies the position after the step and not the one before
  // it.
  handDown(target, id, data);
  for (KeyViewProperty* cell : same)
    if (cell != target) syncCell(cell, target, true, false, false);

  // The orthogonal views move their reference point to the new slice.
  handFocalPointAcross(target, browser);
}

// Only a linked orthogonal cell hands its point across; slice and oblique cells return here.
void isViewerMulti::handFocalPointAcross(KeyViewProperty* target, isViewerBrowser* browser) {
  const int kind = target->getViewKind();
  if (!isOrthogonal(kind) || !browser || !browser->linked) return;
  const cocos2d::Vec3 point = focalPointOf(browser->getCurrentViewer());
  // The point travels as JSON floats x, y and z in the text of one shared data object.
  auto* focal = new NSUI::NSNotificationData();
  setJsonFloat(focal->text, "x", point.x);
  setJsonFloat(focal->text, "y", point.y);
  setJsonFloat(focal->text, "z", point.z);
  CellSet orthogonal;
  collectLinkedOrthogonal(target, orthogonal);
  // Cells of the target's own kind are skipped, the target among them, so only the other
  // orthogonal planes move.
  handToSet(orthogonal, NOTIFY_FOCAL_POINT, focal, [kind](KeyViewProperty* c) { return c->getViewKind() != kind; });
  // The object is released only after handToSet has handed it to every member.
  focal->release();
}

// ---------------------------------------------------------------- view kinds

void isViewerMulti::dispatchPlaneKind(KeyViewProperty* target, unsigned int id) {
  // The plane is the id's offset from the axial id added to the axial kind, so the three ids and
  // the three kinds must keep the same order: the axial id yields the axial kind.
  const int wanted = static_cast<int>(id) - NOTIFY_VIEW_TYPE_AXIAL + VIEW_KIND_AXIAL;
  const int kind = target->getViewKind();
  if (isOrthogonal(kind)) {
    // Asking for the kind the cell already has changes nothing and posts no relayout.
    if (kind == wanted) return;
    isViewerBrowser* browser = asViewerCell(target);
    if (!browser) return;
    CellSet others;
    collectLinkedOfKind(wanted, others);
    // The search is for linked cells of the wanted kind, and the target is not one of them because
    // its kind still differs; when one exists the target copies its slice, zoom and pan.
    if (others.empty()) {
      // Alone in its new kind: the cell keeps its point and its zoom.
      const cocos2d::Vec3 point = focalPointOf(browser->getCurrentViewer());
      // The point and zoom are read before setViewKind and put back after it.
      const float zoom = browser->getZoomRatio();
      browser->setViewKind(wanted);
      browser->moveTo(point);
      browser->setZoomRatio(zoom);
      browser->setViewCenter(point);
    } else {
      browser->setViewKind(wanted);
      syncCell(target, others.front(), true, true, true);
    }
  } else if (isVolumeKind(kind)) {
    isViewerVR* vr = asVolumeViewer(target->getViewer());
    // A maximised volume viewer refuses and posts no relayout.
    if (vr && vr->maximized) {
      refuseWhileMaximised();
      return;
    }
    // The new kind is passed on, so the volume cell becomes a 2-D cell of the wanted plane.
    toSliceCell(target, wanted);
  }
  // The screen is told the cell is 2-D, also when a slice or oblique cell fell through both
  // branches unchanged.
  postToolsRelayout(false);
}

void isViewerMulti::dispatchVolumeKind(KeyViewProperty* target, unsigned int id) {
  const int kind = target->getViewKind();
  const bool mip = id == NOTIFY_VIEW_TYPE_MIP;
  // 2-D cells from axial up to oblique are converted into volume cells, unless one of their
  // windows is maximised.
  if (kind >= VIEW_KIND_AXIAL && kind <= VIEW_KIND_OBLIQUE) {
    isViewerBrowser* browser = asViewerCell(target);
    if (browser && browser->hasMaximisedWindow()) {
      refuseWhileMaximised();
      return;
    }
    toVolumeCell(target, mip ? VIEW_KIND_MIP : VIEW_KIND_VR);
  } else if (isViewerVR* vr = asVolumeViewer(target->getViewer())) {
    // A volume cell only switches between VR and MIP; asking for the mode it already shows does
    // nothing.
    if (kind == VIEW_KIND_VR && mip)
      vr->switchToMIP();
    else if (kind == VIEW_KIND_MIP && !mip)
      vr->switchToVR();
  }
  // The screen is told a volume cell is focused, whichever branch ran.
  postToolsRelayout(true);
}

// ---------------------------------------------------------------- window and colour

void isViewerMulti::dispatchWindow(KeyViewProperty* target, unsigned int id, NSUI::NSNotificationData* data) {
  const int kind = target->getViewKind();
  // A volume cell handles window and colour on its own; linked cells do not follow it.
  if (isVolumeKind(kind)) {
    handDown(target, id, data);
    return;
  }
  // The rest covers 2-D cells: each linked 2-D cell that shows the same data takes the command.
  if (!isPlanar(kind)) return;
  CellSet set;
  collectLinkedSameData(target, target->imageData, set);
  handToSet(set, id, data, is2D);
  // Only the default window goes on to the fused cells.
  if (id != NOTIFY_WINDOW_DEFAULT) return;
  // Cells that show this data fused over their own take the fused default.
  // An unlinked target's set is the target alone, which shows it unfused.
  isImageData* shown = target->imageData;
  collectLinkedFused(target, shown, set);
  // The fused cells get their own id, and only those whose second data is the data shown by the
  // target receive it.
  handToSet(set, NOTIFY_WINDOW_DEFAULT_FUSED, data,
            [shown](KeyViewProperty* c) { return is2D(c) && c->secondImageData == shown; });
}

// ---------------------------------------------------------------- tools

void isViewerMulti::dispatchTool(KeyViewProperty* target, unsigned int id, NSUI::NSNotificationData* data) {
  const int kind = target->getViewKind();
  const bool planar = isPlanar(kind), volume = isVolumeKind(kind);
  CellSet set;
  switch (static_cast<int>(id)) {
    case NOTIFY_TOOL_SELECT:
      // Tool selection comes only from a 2-D cell and reaches every linked cell except the volume
      // ones.
      if (!planar) return;
      collectLinked(target, set);
      handToSet(set, id, data, notVolume);
      return;
    case NOTIFY_TOOL_WINDOW_BY_TOUCH:
      // Window-by-touch stays in a volume cell, while a 2-D source spreads it to its linked 2-D
      // cells.
      if (volume) {
        handDown(target, id, data);
      } else if (planar) {
        collectLinked(target, set);
        handToSet(set, id, data, is2D);
      }
      return;
    case NOTIFY_TOOL_ZOOM:
    case NOTIFY_TOOL_MOVE:
      // Zoom and move reach every linked cell, volume cells included.
      collectLinked(target, set);
      handToSet(set, id, data, any);
      return;
    case NOTIFY_TOOL_ROTATE:
      // Rotate applies to volume cells only, and the data is not passed on.
      if (volume) handDown(target, id, nullptr);
      return;
    case NOTIFY_TOOL_PROBE:
      // The probe comes from axial through oblique and spreads over the linked plane cells.
      if (kind < VIEW_KIND_AXIAL || kind > VIEW_KIND_OBLIQUE) return;
      collectLinkedPlanes(target, set);
      handToSet(set, id, data, any);
      return;
    // Measurement tools: the viewer gets the tool only when it is 2-D, but the screen hears of it
    // for volume cells too, provided the multi-view has a parent.
    default:  // the measurement tools
      if (planar) handDown(target, id, data);
      if ((planar || volume) && getParent()) postToParent(id, nullptr, true);
      return;
  }
}

void isViewerMulti::dispatchRemoveROI(KeyViewProperty* target) {
  // Each link in the chain may be missing; any missing one leaves roiId at 0.
  isViewerBrowser* browser = is2D(target) ? asViewerCell(target) : nullptr;
  isViewerImage* current = browser ? browser->getCurrentViewer() : nullptr;
  auto* tool = current ? dynamic_cast<isInteractorImage*>(current->getInteractor()) : nullptr;
  isActorROIBase* selected = tool ? tool->getActiveROI() : nullptr;
  // A ref id of 0 counts as no selected measurement, and nothing is sent.
  const int roiId = selected && selected->getROIData() ? static_cast<int>(selected->getROIData()->getRefID()) : 0;
  if (roiId == 0) return;
  // Every view of the same data drops the measurement.
  auto* data = new NSUI::NSNotificationData();
  data->taskValue = roiId;
  CellSet set;
  collectLinkedSameData(target, target->imageData, set);
  handToSet(set, NOTIFY_ROI_REMOVE, data, is2D);
  data->release();
}

// ---------------------------------------------------------------- linked gestures

void isViewerMulti::dispatchSync(KeyViewProperty* target, unsigned int id, NSUI::NSNotificationData* data) {
  const int kind = target->getViewKind();
  // Wraps a filter so the target itself is always skipped; the gesture has already happened there.
  auto others = [target](auto keep) { return [target, keep](KeyViewProperty* c) { return c != target && keep(c); }; };
  CellSet set;
  switch (static_cast<int>(id)) {
    case NOTIFY_SYNC_PAN:
      // Pan follows only between orthogonal cells of the same plane.
      if (!isOrthogonal(kind)) return;
      collectLinkedSameKind(target, set);
      handToSet(set, id, data, others(any));
      return;
    case NOTIFY_SYNC_ZOOM:
      if (!isOrthogonal(kind)) return;
      // Zoom follows across all linked orthogonal planes.
      collectLinkedOrthogonal(target, set);
      handToSet(set, id, data, others(any));
      return;
    case NOTIFY_SYNC_WINDOW:
      // The window spreads to linked 2-D cells that show the same data, then to those that show it
      // fused.
      collectLinkedSameData(target, target->imageData, set);
      handToSet(set, id, data, others(is2D));
      collectLinkedFused(target, target->imageData, set);
      handToSet(set, id, data, others(is2D));
      return;
    case NOTIFY_FOCAL_POINT:
      // The focal point comes from axial through oblique and reaches every linked cell except
      // volume cells.
      if (kind < VIEW_KIND_AXIAL || kind > VIEW_KIND_OBLIQUE) return;
      collectLinked(target, set);
      handToSet(set, id, data, others(notVolume));
      return;
    default:
      return;
  }
}

void isViewerMulti::dispatchFocus(KeyViewProperty* target) {
  // The focus moves even when the target is unlinked.
  focusedCell = target;
  CellSet set;
  collectLinked(target, set);
  // The other linked cells get the focus request with the multi-view as sender; a volume viewer
  // hides its frame on that.
  for (KeyViewProperty* cell : set)
    if (cell != target) handDown(cell, NOTIFY_FOCUS_REQUEST, nullptr);
  // The screen relays its tools for the new focus before it hears of the focus itself.
  postToolsRelayout(isVolumeKind(target->getViewKind()));
  postToParent(NOTIFY_FOCUS_REQUEST, nullptr, false);
}

// ---------------------------------------------------------------- conversions

void isViewerMulti::toVolumeCell(KeyViewProperty* cell, int kind) {
  isViewerBrowser* browser = asViewerCell(cell);
  if (!browser) return;
  // The position and size in the multi-view's own space, so the volume viewer takes the same
  // place.
  const cocos2d::Rect rect(browser->getPosition(), browser->getContentSize());
  const bool linked = browser->linked;
  isActorImage* actor =
      browser->getImageViewers().empty() ? nullptr : isViewerBrowser::imageActorOf(browser->getImageViewers().at(0));
  // The window and colour table carry across only when the first image actor has a colour table.
  const bool noted = actor && actor->getClut();
  float width = 0.0f, centre = 0.0f;
  uint8_t table[768] = {};
  if (noted) {
    width = actor->getClut()->windowWidth;
    centre = actor->getClut()->windowCentre;
    browser->getColorTable(table);
  }
  // The record holds the cell until setViewer lets it go.
  browser->removeFromParentAndCleanup(true);

  // Anything but a volume viewer ends the conversion here.
  isViewerVR* vr = asVolumeViewer(createViewer(kind, rect));
  if (!vr) return;
  // The mode is switched before the volume is set.
  if (kind == VIEW_KIND_VR)
    vr->switchToVR();
  else
    vr->switchToMIP();
  cell->setViewer(vr);
  // The linked flag is kept across the conversion, as the declaration requires.
  vr->linked = linked;
  vr->setVolume(cell->imageData);
  if (noted) {
    vr->setWindow(width, centre);
    if (isActorVR* volumeActor = vr->getVolumeActor()) volumeActor->setColorTable(table);
  }
  // Marking the camera changed redraws the new viewer with the window and table it took over.
  if (isCamera* camera = vr->getSceneCamera()) camera->changed = true;
}

void isViewerMulti::toSliceCell(KeyViewProperty* cell, int kind) {
  isViewerVR* vr = asVolumeViewer(cell->getViewer());
  if (!vr) return;
  CellSet others;
  // The partner planes are collected while the volume viewer still holds the cell.
  collectLinkedOfKind(kind, others);
  cocos2d::Vec3 point, up;
  // The camera target becomes the new plane's point when no partner exists.
  vr->getCameraTargetAndUp(&point, &up);
  const float zoom = vr->getZoomRatio();
  const cocos2d::Rect rect(vr->getPosition(), vr->getContentSize());
  const bool linked = vr->linked;
  isActorVR* actor = vr->getVolumeActor();
  // The window is taken from the real-time context only when the volume actor has one.
  const bool noted = actor && actor->getContextRT();
  const float width = noted ? actor->getContextRT()->getWindowWidth() : 0.0f;
  const float level = noted ? actor->getContextRT()->getWindowLevel() : 0.0f;
  vr->removeFromParentAndCleanup(true);

  // Anything but a viewer cell ends the conversion here.
  auto* browser = dynamic_cast<isViewerBrowser*>(createViewer(kind, rect));
  if (!browser) return;
  cell->setViewer(browser);
  browser->linked = linked;
  browser->setImageData(cell->imageData);
  if (noted) browser->setWindowLevel(width, level);
  // The grid is laid out before the kind is set.
  browser->layoutGrid();
  browser->setViewKind(kind);
  // With no linked cell of that plane, the cell keeps the volume's target and zoom; otherwise it
  // copies slice, zoom and pan from the first partner.
  if (others.empty()) {
    browser->moveTo(point);
    browser->setZoomRatio(zoom);
    browser->setViewCenter(point);
  } else {
    syncCell(cell, others.front(), true, true, true);
  }
  // Back among the planes: the other planes show where this one now lies.
  handFocalPointAcross(cell, browser);
}

}  // namespace isImageSDK
