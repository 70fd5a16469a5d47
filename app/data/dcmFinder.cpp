/*
 * Builds the network search screen: a form from a layout file with address, port, title and
 * patient fields over a table of study and series rows. Rows, download states and messages live in
 * the model; its inserted, removed and updated events mirror its row indices into the table, and
 * button presses and notifications are passed to it. Each table cell holds both a study and a
 * series layout and shows one, fitting long texts into the room before the next column. create
 * runs init, which hooks the events, loads the form and opens the model, and only then setupForm,
 * which needs the texts the model read.
 */
#include "app/data/dcmFinder.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>

#include "app/online/statApplication.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSFormat.h"
#include "toolkit/foundation/NSNotificationCenter.h"
#include "toolkit/widgets/NSMessageBox.h"
#include "toolkit/widgets/NSTextField.h"

USING_NS_CC;

namespace {

constexpr const char* kFormFile = "dcmFind.csb";
constexpr const char* kStudyFile = "dcmFindPatient.csb";
constexpr const char* kSeriesFile = "dcmFindSeries.csb";
constexpr const char* kTextPrefix = "dcmfind.";
constexpr int kTableZOrder = 100;
constexpr int kDownloadZOrder = 100;
constexpr float kMaxInertiaSpeed = 4000.0f;
constexpr int kSearchEvent = 18;

// Text colour of the framed patient field.
const Color3B kPatientTextColour(44, 44, 44);

// The labels of a row whose texts can be longer than their column, each with
// the node whose left edge ends its room (none: the row's end). Each text is
// shown whole when it fits, else cut after a whole character and ended with
// "…", as the home screen's lists do.
struct Column {
  const char* label;
  const char* until;
};
// "name" ends where the "id" node starts; "studyid" and "desc" run to the end of the row.
constexpr Column kStudyColumns[] = {
    {"name", "id"}, {"id", "sex"}, {"studyid", nullptr}, {"hospital", "desc"}, {"desc", nullptr}};
constexpr Column kSeriesColumns[] = {{"desc", "btnDownload"}};
// Space kept between a cut text and what follows it.
constexpr float kColumnGap = 12.0f;

// Where a node's box starts as the row lays it out (its own size, unscaled:
// a pressed button's zoom does not narrow the column).
float leftEdge(const Node* node) {
  // Example: position 300, anchor x 0.5 and width 80 give a left edge of 260.
  return node->getPositionX() - node->getAnchorPoint().x * node->getContentSize().width;
}

// The room of a label in its row: from its position up to the next column,
// less the gap.
float roomOf(Node* part, const ui::Text* label, const char* until) {
  float end = part->getContentSize().width;
  if (until)
    if (Node* next = part->getChildByNameDeep(until)) end = leftEdge(next);
  // Example: an end of 260 and a label at 100 leave 260 - 100 - 12 = 148; a label past its end
  // gets 0.
  return std::max(0.0f, end - label->getPositionX() - kColumnGap);
}

}  // namespace

// ---------------------------------------------------------------- button looks

dcmFinder::DownloadLook dcmFinder::downloadLook(const listObject& row) {
  // Running wins over requested, so a row that is both shows as running.
  if (row.running) return DownloadLook::Running;
  if (row.requested) return DownloadLook::Requested;
  return DownloadLook::Idle;
}

void dcmFinder::applyDownloadLook(ui::Button* button, DownloadLook look) {
  if (!button) return;
  Action* blink = button->getActionByTag(kBlinkTag);
  // Idle stops the blink and restores full opacity, because the fade may have stopped part way.
  if (look == DownloadLook::Idle) {
    if (blink) button->stopAction(blink);
    button->setOpacity(255);
    button->setColor(Color3B::WHITE);
    return;
  }
  // The blink is found by its tag and reused, so configuring a cell again does not stack another
  // repeating fade.
  if (!blink) {
    auto* forever = RepeatForever::create(
        Sequence::create(FadeOut::create(kBlinkHalfPeriod), FadeIn::create(kBlinkHalfPeriod), nullptr));
    forever->setTag(kBlinkTag);
    button->runAction(forever);
  }
  // The colour is set on every call, since a reused button may move between running and requested.
  button->setColor(look == DownloadLook::Running ? Color3B::RED : Color3B::WHITE);
}

// ---------------------------------------------------------------- creation

dcmFinder::dcmFinder(dcmModelCalls calls) : model_(std::move(calls)) {}

// cleanup also closes the model, so a finder that is cleaned up and then destroyed closes it
// twice.
dcmFinder::~dcmFinder() { model_.close(); }

dcmFinder* dcmFinder::create(dcmModelCalls calls) {
  auto* finder = new (std::nothrow) dcmFinder(std::move(calls));
  // An object that failed init has not been autoreleased yet, so it is deleted here.
  if (!finder || !finder->init()) {
    delete finder;
    return nullptr;
  }
  finder->autorelease();
  finder->setupForm();
  return finder;
}

NSUI::NSResponseWindow* dcmFinder::createWindow() {
  auto* window = NSUI::NSResponseWindow::create();
  if (!window) return nullptr;
  window->enableAndroidReturnKey();
  // The window is returned even when no finder could be made, then holding nothing.
  dcmFinder* finder = create();
  if (!finder) return window;
  window->addChild(finder);
  window->placePanel(finder->form());
  return window;
}

bool dcmFinder::init() {
  if (!Node::init()) return false;
  // Rows, states and messages come from the model; its events keep the
  // table in step (row indices are the model's, which the table mirrors).
  model_.events.inserted = [this](int index) {
    // The model's index is used as the table's index directly; a new study row may change whether
    // the help shows.
    if (table_) table_->insertItem(index, model_.rows()[index]);
    if (model_.rows()[index]->isStudy) updateHelp();
  };
  model_.events.removed = [this](int index) {
    if (table_) table_->removeRow(index);
  };
  model_.events.updated = [this](int index) {
    if (table_) table_->updateCellSizeAtIndex(index);
  };
  model_.events.message = [](const std::string& text, float seconds) { NSUI::showMessageBox(text, seconds); };

  form_ = CSLoader::createNode(kFormFile);
  if (form_) {
    form_->setName(kFormFile);
    // The finder takes the form's size, which later sizes the table and each cell's width.
    setContentSize(form_->getContentSize());
    addChild(form_);
  }
  // Reads the saved node into the form texts and listens to 2011, 2012,
  // 2004 and 2005 from any sender.
  model_.open();
  return true;
}

void dcmFinder::onEnterTransitionDidFinish() { Node::onEnterTransitionDidFinish(); }

void dcmFinder::cleanup() {
  // No worker runs for this screen, so this returns at once.
  while (!isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Node::cleanup();
  model_.close();
  // Removes this node from the notification centre so no notification reaches it after cleanup.
  if (auto* centre = NSUI::NSNotificationCenter::getInstance()) centre->removeAllObservers(this);
}

// ---------------------------------------------------------------- the form

void dcmFinder::setupForm() {
  if (!form_) return;
  if (auto* config = AppConfig::getInstance()) config->translateNode(form_, kTextPrefix);

  const Size layout = form_->getContentSize();
  table_ = NSUI::NSListView::create();
  if (table_) {
    // The table spans the form less 10 points on each side and fills the height below the form's
    // upper part.
    table_->setContentSize(Size(layout.width - 20, layout.height - kFormHeight));
    table_->setAnchorPoint(Vec2::ANCHOR_BOTTOM_LEFT);
    table_->setPosition(Vec2(10, 0));
    table_->maxInertiaSpeed = kMaxInertiaSpeed;
    table_->delegate = this;
    highlightEnabled = false;
    form_->addChild(table_, kTableZOrder);
    table_->reloadData();
  }

  for (const char* name : {"btn_back", "btnSearch"}) {
    auto* button = dynamic_cast<ui::Button*>(form_->getChildByNameDeep(name));
    if (!button) continue;
    button->addClickEventListener([this](Ref* sender) { onButton(sender); });
    // Only the search button gets the pressed zoom.
    if (std::string(name) == "btnSearch") button->setPressedActionEnabled(true);
  }

  // Address, port and title become plain fields, the patient one a framed field.
  NSUI::NSTextField* ip = replaceField("editIP", false);
  NSUI::NSTextField* port = replaceField("editPort", false);
  NSUI::NSTextField* title = replaceField("editTitle", false);
  replaceField("editPatient", true);
  if (ip) ip->_inputMode = NSUI::NSTextField::INPUT_DOTTED_DIGITS;
  if (port) port->_inputMode = NSUI::NSTextField::INPUT_DIGITS;
  // Refills the fields with the texts the model read from the saved node in init.
  if (ip && !model_.formIP.empty()) ip->insertString(model_.formIP);
  if (port && !model_.formPort.empty()) port->insertString(model_.formPort);
  if (title && !model_.formTitle.empty()) title->insertString(model_.formTitle);
  updateHelp();
}

NSUI::NSTextField* dcmFinder::replaceField(const std::string& name, bool framed) {
  // Returns null when the layout has no text field of this name, leaving nothing replaced.
  auto* marker = dynamic_cast<ui::TextField*>(form_->getChildByNameDeep(name));
  if (!marker) return nullptr;
  Node* parent = marker->getParent();
  // The placeholder in the user's language when the table has one (the
  // form's markers are not relabelled themselves).
  std::string placeholder = marker->getPlaceHolder();
  if (auto* config = AppConfig::getInstance()) {
    const std::string translated = config->getLocalizedString(kTextPrefix + name);
    if (!translated.empty()) placeholder = translated;
  }
  const int fontSize = static_cast<int>(marker->getFontSize());
  const Vec2 position = marker->getPosition() + Vec2(0, 2);
  NSUI::NSTextField* field = nullptr;
  if (framed) {
    field = NSUI::NSTextField::create(placeholder, marker->getContentSize());
    if (field) {
      field->setAnchorPoint(marker->getAnchorPoint());
      field->setPosition(position);
      field->_fontSize = fontSize;
      field->_placeholderFontSize = fontSize;
      field->_textColor = kPatientTextColour;
      field->setPlaceHolder(placeholder);
    }
  } else {
    field = createTextField(placeholder, position, fontSize, marker->getAnchorPoint());
  }
  if (!field) return nullptr;
  field->setName(name);
  // The new field takes the marker's parent and z order; the marker goes only after all its values
  // were read.
  parent->addChild(field, marker->getLocalZOrder());
  if (framed) field->createFrame();
  marker->removeFromParent();
  return field;
}

std::string dcmFinder::fieldText(const std::string& name) const {
  auto* field = form_ ? dynamic_cast<NSUI::NSTextField*>(form_->getChildByNameDeep(name)) : nullptr;
  // An empty string when the form is missing or the named node is not one of the replaced fields.
  return field ? field->getString() : std::string();
}

void dcmFinder::updateHelp() {
  if (Node* help = form_ ? form_->getChildByNameDeep("help") : nullptr) help->setVisible(model_.helpVisible());
}

// ---------------------------------------------------------------- input

void dcmFinder::onButton(Ref* sender) {
  auto* button = dynamic_cast<ui::Button*>(sender);
  if (!button) return;
  const std::string& name = button->getName();
  if (name == "btn_back") {
    // Closes the window that holds this finder.
    NSUI::NSResponseWindow::closeHolding(this);
  } else if (name == "btnSearch") {
    // The search statistic is recorded only when the model accepts the search.
    if (model_.search(fieldText("editIP"), fieldText("editPort"), fieldText("editTitle"), fieldText("editPatient")))
      statApplication::getInstance()->addStat(kSearchEvent, "");
  } else if (name == "btnDownload") {
    // The row comes from the user object that configureCell set on the button.
    if (auto* row = dynamic_cast<listObject*>(button->getUserObject())) model_.download(row);
  }
}

void dcmFinder::onNotification(Ref*, unsigned int id, NSUI::NSNotificationData* data) {
  model_.onNotification(id, data);
}

// ---------------------------------------------------------------- table

Size dcmFinder::tableCellSizeForIndex(NSUI::NSTableView*, int64_t, Ref* rowData) {
  auto* row = dynamic_cast<listObject*>(rowData);
  // The width is this node's, not the table's, and any row that is not a study gets the series
  // height.
  return Size(getContentSize().width, row && row->isStudy ? kStudyRowHeight : kSeriesRowHeight);
}

NSUI::NSTableViewCell* dcmFinder::tableCellAtIndex(NSUI::NSTableView* table, int64_t row, const Size&) {
  // A cell already shown at this index is reused first, then a dequeued one; only when both are
  // missing is a new one built.
  NSUI::NSTableViewCell* cell = table->cellAtIndex(row);
  if (!cell) cell = table->dequeueCell();
  if (!cell) {
    cell = NSUI::NSTableViewCell::create();
    auto* config = AppConfig::getInstance();
    for (auto [file, tag] : {std::pair{kSeriesFile, kSeriesTag}, std::pair{kStudyFile, kStudyTag}}) {
      Node* part = CSLoader::createNode(file);
      if (!part) continue;
      part->setTag(tag);
      part->setAnchorPoint(Vec2::ANCHOR_BOTTOM_LEFT);
      part->setPosition(Vec2::ZERO);
      // Both layouts start hidden; configureCell shows the one the row needs.
      part->setVisible(false);
      if (config) config->translateNode(part, kTextPrefix);
      cell->addChild(part);
    }
    // The listener is added only when the cell is built, so reused cells do not gain a second one.
    if (auto* download = dynamic_cast<ui::Button*>(cell->getChildByNameDeep("btnDownload"))) {
      download->setLocalZOrder(kDownloadZOrder);
      download->setPressedActionEnabled(true);
      download->addClickEventListener([this](Ref* sender) { onButton(sender); });
    }
  }
  const auto& rows = table->getRows();
  // An index outside the table's rows leaves the cell as it was.
  if (row >= 0 && row < static_cast<int64_t>(rows.size()))
    configureCell(cell, dynamic_cast<listObject*>(rows.at(static_cast<ssize_t>(row))));
  return cell;
}

void dcmFinder::configureCell(NSUI::NSTableViewCell* cell, listObject* row) {
  if (!row) return;
  Node* series = cell->getChildByTag(kSeriesTag);
  Node* study = cell->getChildByTag(kStudyTag);
  Node* shown = row->isStudy ? study : series;
  if (series) series->setVisible(!row->isStudy);
  if (study) study->setVisible(row->isStudy);
  if (!shown) return;
  const std::span<const Column> columns = row->isStudy ? std::span<const Column>(kStudyColumns) : kSeriesColumns;
  for (const auto& [name, text] : dcmFinderModel::cellTexts(*row)) {
    auto* label = dynamic_cast<ui::Text*>(shown->getChildByNameDeep(name));
    if (!label) continue;
    // Labels named in the column table are fitted to their room; any other label gets its text
    // unchanged.
    auto column = std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return name == c.label; });
    if (column != columns.end())
      NSUI::setFittedText(label, text, roomOf(shown, label, column->until));
    else
      label->setString(text);
  }
  if (!row->isStudy) {
    // A node that does not report the image count leaves no dangling unit.
    if (Node* unit = shown->getChildByNameDeep("labelImages")) unit->setVisible(!row->imageCount.empty());
    if (auto* download = dynamic_cast<ui::Button*>(shown->getChildByNameDeep("btnDownload"))) {
      // Links the button to this row so a press downloads it.
      download->setUserObject(row);
      applyDownloadLook(download, downloadLook(*row));
    }
  } else if (series) {
    // A cell that showed a series before keeps no blinking under the study.
    if (auto* download = dynamic_cast<ui::Button*>(series->getChildByNameDeep("btnDownload"))) {
      // Clears the row link and stops the blink on the hidden series layout when the cell now
      // shows a study.
      download->setUserObject(nullptr);
      applyDownloadLook(download, DownloadLook::Idle);
    }
  }
}
