/*
 * Runs the send screen: a node that loads a panel and shows two tables, one of destination nodes
 * from a dcmNodeList and one of transfers from a dcmTransferList. init() creates both models and
 * routes their messages to the screen, and loadLists(), which createWindow() calls once after
 * create(), swaps the panel's placeholders for tables, binds each model's row events to its
 * table's insert, update and remove, and opens the models. The table delegate callbacks build
 * cells from layout files and fill them from model rows. Buttons reach onButtonClicked() and are
 * told apart by node name. cleanup() and the destructor cut the model events so nothing reaches
 * the tables as they go.
 */
#include "app/data/dcmSend.h"

#include "app/data/sniffer.h"
#include "app/online/statApplication.h"
#include "toolkit/foundation/AppConfig.h"
#include "toolkit/foundation/NSLanguage.h"

USING_NS_CC;

namespace {

// Used for the node name labels and for the input row's send button title.
const Color3B kNameColour(21, 170, 254);

// Codes 1, 3 and 4 have their own icons; any other code shows the PC icon.
const char* deviceIcon(int device) {
  switch (device) {
    case 1:
      return "imgs/device_Android.png";
    case 3:
      return "imgs/device_iOS.png";
    case 4:
      return "imgs/device_Mac.png";
    default:
      return "imgs/device_PC.png";
  }
}

// Searches the whole subtree by name; a null root, a missing node or a node of another type gives
// nullptr, so callers can chain lookups on a layout that failed to load.
template <class T>
T* child(Node* root, const std::string& name) {
  return root ? dynamic_cast<T*>(root->getChildByNameDeep(name)) : nullptr;
}

void translate(Node* node) {
  if (auto* config = AppConfig::getInstance()) config->translateNode(node, "");
}

}  // namespace

// ------------------------------------------------------------------ window

NSUI::NSResponseWindow* dcmSend::createWindow() {
  // Returns nullptr only when the window cannot be made; if the screen fails, the window is
  // returned without it.
  auto* window = NSUI::NSResponseWindow::create();
  if (!window) return nullptr;
  auto* screen = dcmSend::create();
  if (!screen) return window;
  screen->enableAndroidReturnKey(true);
  // The tables are built here, not in init(), so a screen made by create() alone has models but no
  // tables.
  screen->loadLists();
  window->addChild(screen);
  window->placePanel(screen->panel);
  return window;
}

// The node model gets the values too, and send() copies them again, so data set before or after
// loadLists() both arrive.
void dcmSend::setSendData(const std::string& path, const std::string& name) {
  sendPath = path;
  sendName = name;
  if (nodes) {
    nodes->sendPath = path;
    nodes->sendName = name;
  }
}

dcmSend::~dcmSend() {
  // The models go before the tables they feed: no event reaches them now.
  if (nodes) nodes->events = {};
  if (transfers) transfers->events = {};
}

// Nothing is recorded when the statistics service does not exist.
void dcmSend::recordUsage(int event) {
  if (auto* stat = statApplication::getInstanceIfExists()) stat->addStat(event, "");
}

bool dcmSend::init() {
  if (!Node::init()) return false;
  setWidget(this);
  recordUsage(kStatOpened);
  localRowCount = 0;
  discoveryPending = true;
  sendName.clear();
  sendPath.clear();
  setName("dcmSend");
  // The node model holds a plain pointer to the transfer model; both are owned by this screen.
  nodes = std::make_unique<dcmNodeList>();
  transfers = std::make_unique<dcmTransferList>();
  nodes->transfers = transfers.get();
  // One callback is shared, so both models' messages go to the same showMessage().
  auto message = [this](const std::string& text, float seconds) { showMessage(text, seconds); };
  nodes->events.message = message;
  transfers->events.message = message;
  // If the layout fails, panel stays null and replacePlaceholder() puts the tables on the screen
  // itself.
  if (Node* loaded = CSLoader::createNode(kPanelName)) {
    addChild(loaded);
    loaded->setName(kPanelName);
    panel = loaded;
  }
  return true;
}

void dcmSend::onEnterTransitionDidFinish() {
  Node::onEnterTransitionDidFinish();
  // Discovery starts once per screen, on the first finished enter transition, not again on later
  // entries.
  if (!discoveryPending) return;
  discoveryPending = false;
  if (auto* finder = NSUI::sniffer::getInstance()) finder->startDiscovery();
}

void dcmSend::onExit() {
  recordUsage(kStatClosed);
  Node::onExit();
}

void dcmSend::cleanup() {
  recordUsage(kStatClosed);
  // The models stop listening (their rows stay in the tables until these go).
  if (nodes) {
    // Events are emptied before close() so any row change close() announces does not reach the
    // tables.
    nodes->events = {};
    nodes->close();
  }
  if (transfers) {
    transfers->events = {};
    transfers->close();
  }
  Node::cleanup();
}

bool dcmSend::onResponseReturn() {
  NSUI::NSResponseWindow::closeHolding(this);
  return true;
}

// ------------------------------------------------------------------ tables

NSUI::NSListView* dcmSend::replacePlaceholder(const std::string& placeholder) {
  // Without a placeholder the table keeps its default size and position under the panel or the
  // screen.
  Node* place = panel ? panel->getChildByNameDeep(placeholder) : nullptr;
  auto* table = NSUI::NSListView::create();
  if (!table) return nullptr;
  // Without the panel file the tables still exist, on the screen itself.
  Node* parent = panel ? panel : this;
  if (place) {
    table->setContentSize(place->getContentSize());
    table->setAnchorPoint(place->getAnchorPoint());
    table->setPosition(place->getPosition());
    table->setLocalZOrder(place->getLocalZOrder());
    // The table takes the placeholder's size, anchor, position, z order and parent; the
    // placeholder is removed, so a second call with the same name finds nothing to replace.
    parent = place->getParent();
    parent->removeChildByName(placeholder);
  }
  parent->addChild(table);
  // The delegate is set before reloadData() so the first load asks this screen for its cells.
  table->delegate = this;
  table->reloadData();
  table->stickySelection = true;
  return table;
}

void dcmSend::loadLists() {
  if (listsLoaded) return;
  listsLoaded = true;
  if (panel) translate(panel);
  highlightEnabled = true;

  nodeTable = replacePlaceholder("list");
  // Events are bound before open(), so rows the model adds while opening reach the table.
  nodes->events.inserted = [this](int i) {
    if (nodeTable) nodeTable->insertRow(i, nodes->rows()[i]);
  };
  nodes->events.updated = [this](int i) {
    if (nodeTable) nodeTable->updateCellSizeAtIndex(i);
  };
  nodes->events.removed = [this](int i) {
    if (nodeTable) nodeTable->removeRow(i);
  };
  nodes->sendPath = sendPath;
  nodes->sendName = sendName;
  nodes->open();
  // Copied after open(), when the model has counted its local rows.
  localRowCount = nodes->localRowCount;

  transferTable = replacePlaceholder("sending");
  transfers->events.inserted = [this](int i) {
    if (transferTable) transferTable->insertRow(i, transfers->rows()[i]);
  };
  transfers->events.updated = [this](int i) {
    if (transferTable) transferTable->updateCellSizeAtIndex(i);
  };
  transfers->events.removed = [this](int i) {
    if (transferTable) transferTable->removeRow(i);
  };
  transfers->open();
  // The help picture sits at the table's position one level above it and is found again by
  // kHelpName in updateHelp().
  if (transfers->helpVisible() && panel && transferTable) {
    auto* help = Sprite::create("imgs/kqNodeHelp.png");
    if (help) {
      help->setName(kHelpName);
      help->setScale(0.7f);
      help->setAnchorPoint(Vec2(0.5f, 0.5f));
      help->setPosition(transferTable->getPosition());
      transferTable->getParent()->addChild(help, transferTable->getLocalZOrder() + 1);
    }
  }

  // Missing buttons are skipped; both route through onButtonClicked() by name.
  for (const char* name : {"dcmNode_send", "btn_back"})
    if (auto* button = child<ui::Button>(panel, name))
      button->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
}

void dcmSend::updateHelp() {
  // Hides the picture once the transfer model's help flag is off; nothing here shows it again.
  if (!panel || transfers->helpVisible()) return;
  if (Node* help = panel->getChildByNameDeep(kHelpName)) help->setVisible(false);
}

// Every row in both tables is the table's width and kRowHeight tall.
Size dcmSend::tableCellSizeForIndex(NSUI::NSTableView* table, int64_t, Ref*) {
  return Size(table->getContentSize().width, kRowHeight);
}

NSUI::NSTableViewCell* dcmSend::tableCellAtIndex(NSUI::NSTableView* table, int64_t row, const Size& cellSize) {
  if (table == nodeTable) return nodeCell(row, cellSize);
  if (table == transferTable) return transferCell(row, cellSize);
  return nullptr;
}

void dcmSend::tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, const Vec2&) {
  if (table == nodeTable) {
    // A touch without a cell passes -1; the model then decides whether the input row's send button
    // shows.
    nodes->rowTouched(cell ? static_cast<int>(cell->rowIndex) : -1);
    showInputSend(nodes->sendInputVisible);
  } else {
    // A touch on the transfer table hides the input row's send button.
    nodes->sendInputVisible = false;
    showInputSend(false);
  }
}

void dcmSend::showInputSend(bool visible) {
  if (!nodeTable) return;
  // Only visible cells are changed here; a cell scrolled in later gets its visibility in
  // configureNodeCell().
  for (NSUI::NSTableViewCell* cell : nodeTable->getVisibleCells())
    if (Node* button = cell->getChildByName(kInputSendName)) button->setVisible(visible);
}

// ------------------------------------------------------------------ node rows

NSUI::NSTableViewCell* dcmSend::nodeCell(int64_t row, const Size& size) {
  // An index outside the model's rows gives no cell.
  if (row < 0 || row >= static_cast<int64_t>(nodes->rows().size())) return nullptr;
  // Reuse order: the cell already at this row, then a dequeued one, then a new one.
  NSUI::NSTableViewCell* cell = nodeTable->cellAtIndex(row);
  if (!cell) cell = nodeTable->dequeueCell();
  if (!cell) {
    cell = NSUI::NSTableViewCell::create();
    if (auto* layout = CSLoader::createNode("dcmNodeInfo.csb")) {
      layout->setContentSize(size);
      ui::Helper::doLayout(layout);
      translate(layout);
      if (auto* name = child<ui::Text>(layout, "name")) name->setTextColor(Color4B(kNameColour));
      cell->addChild(layout, 0, "dcmNodeInfo.csb");
    }
    // Every new cell gets an address field; configureNodeCell() shows it only on the input row.
    NSUI::NSTextField* field =
        createTextField(dcmLocalized("inputIP"), Vec2(10, 5), 25, Vec2::ZERO);
    if (field) {
      field->_textColor = Color3B::WHITE;
      field->setTag(kAddressFieldTag);
      field->setCaretImage("UIRes/cursor.png");
      field->setContentSize(size);
      field->_touchRect = Rect(0, 0, size.width, size.height);
      field->setEventCallback(
          [this](Ref* sender, NSUI::NSTextField::EventType type) { onAddressEdited(sender, type); });
      // The field lies over its row: a touch on it goes on to the table
      // too, so that it selects the row like a touch anywhere else on it.
      if (auto* text = field->getScrollView()) text->setSwallowTouches(false);
      cell->addChild(field, nodeTable->getLocalZOrder() + 1);
    }
  }
  cell->setContentSize(size);
  configureNodeCell(cell, nodes->rows()[row]);
  return cell;
}

void dcmSend::configureNodeCell(NSUI::NSTableViewCell* cell, const dcmNodeObject* node) {
  Node* layout = cell->getChildByName("dcmNodeInfo.csb");
  auto* name = child<ui::Text>(layout, "name");
  auto* ip = child<ui::Text>(layout, "ip");
  auto* last = child<ui::Text>(layout, "last");
  auto* device = child<ui::ImageView>(layout, "device");
  auto* wifi = child<ui::ImageView>(layout, "wifi");
  auto* save = child<ui::Button>(layout, "save");
  auto* inputSend = dynamic_cast<ui::Button*>(cell->getChildByName(kInputSendName));
  const Size size = cell->getContentSize();
  // The x of "name" in peer rows and of "ip" (where fixed rows put "name").
  const float peerNameX = 35.0f;
  // Falls back to the peer x when the layout has no "ip" label.
  const float ipX = ip ? ip->getPositionX() : peerNameX;
  auto show = [](Node* n, bool on) {
    if (n) n->setVisible(on);
  };

  // Three kinds of rows: the manual input row, local rows, and the peer rows handled in the last
  // branch.
  if (node->rowKind == NODE_ROW_INPUT) {
    if (name) {
      name->setString(dcmLocalized("dcmSend_Input"));
      name->setPositionX(ipX);
    }
    for (Node* n : std::initializer_list<Node*>{ip, last, device, wifi, save}) show(n, false);
    // The send button is made lazily, the first time a cell shows the input row, and kept while it
    // does.
    if (!inputSend) {
      inputSend = ui::Button::create();
      inputSend->setAnchorPoint(Vec2(1.0f, 0.5f));
      inputSend->setTitleText(dcmLocalized("dcmNode_send"));
      inputSend->setTitleColor(kNameColour);
      inputSend->setTitleFontSize(40);
      inputSend->setName(kInputSendName);
      inputSend->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
      cell->addChild(inputSend, cell->getLocalZOrder() + 1);
    }
    inputSend->setPosition(Vec2(size.width - 15, size.height * 0.5f));
    inputSend->setVisible(nodes->sendInputVisible);
  } else {
    // A reused cell that showed the manual row loses its send button.
    if (inputSend) inputSend->removeFromParent();
    if (node->rowKind == NODE_ROW_LOCAL) {
      if (name) {
        name->setString(node->name);
        name->setPositionX(ipX);
      }
      if (ip) ip->setString(node->ip);
      show(name, true);
      show(ip, true);
      for (Node* n : std::initializer_list<Node*>{last, device, wifi, save}) show(n, false);
    } else {
      for (Node* n : std::initializer_list<Node*>{name, ip, last, device, wifi, save}) show(n, true);
      if (name) {
        name->setPositionX(peerNameX);
        name->setString(node->name);
      }
      if (ip) ip->setString(node->device == 5 ? node->ip + ":" + node->port : node->ip);
      if (last) last->setString(node->lastTime);
      if (device) device->loadTexture(deviceIcon(node->device));
      // Green when the model heard the node recently, red otherwise.
      if (wifi) wifi->loadTexture(nodes->isHeardRecently(node->wifi) ? "imgs/Wi-Fi-Green.png" : "imgs/Wi-Fi-Red.png");
      if (save) {
        // saveType 1 shows the filled star for all three button states; any other value the empty
        // one.
        const char* star = node->saveType == 1 ? "imgs/favierate.png" : "imgs/favierateNone.png";
        save->loadTextures(star, star, star);
      }
    }
  }
  // On a reused cell that no longer shows the input row the field is hidden and detached, so a
  // keyboard opened for it closes.
  if (auto* field = dynamic_cast<NSUI::NSTextField*>(cell->getChildByTag(kAddressFieldTag))) {
    const bool input = node->rowKind == NODE_ROW_INPUT;
    field->setVisible(input);
    if (input) {
      field->setString(node->ip);
    } else if (field->isAttached()) {
      field->detachWithIME();
    }
  }
}

void dcmSend::onAddressEdited(Ref* sender, NSUI::NSTextField::EventType) {
  auto* field = dynamic_cast<NSUI::NSTextField*>(sender);
  if (!field) return;
  // The model gets the whole text on every field event, then decides whether the send button
  // shows.
  nodes->onAddressEdited(field->getString());
  showInputSend(nodes->sendInputVisible);
}

// ------------------------------------------------------------------ buttons

int dcmSend::rowOfButton(Node* button) {
  // Walks up from the button to the first left menu or cell; a menu gives its cell's row, or -1
  // without one, and -1 if neither is found.
  for (Node* n = button; n; n = n->getParent()) {
    if (auto* menu = dynamic_cast<NSUI::NSTableViewMenu*>(n)) return menu->cell ? static_cast<int>(menu->cell->rowIndex) : -1;
    if (auto* cell = dynamic_cast<NSUI::NSTableViewCell*>(n)) return static_cast<int>(cell->rowIndex);
  }
  return -1;
}

void dcmSend::onButtonClicked(Ref* sender) {
  auto* button = dynamic_cast<Node*>(sender);
  if (!button) return;
  const std::string& name = button->getName();
  // The panel's send button and the input row's send button do the same.
  if (name == "dcmNode_send" || name == kInputSendName) {
    send();
  } else if (name == "btn_back") {
    onResponseReturn();
  } else if (name == "del") {
    // Removal and retry act on the row that holds the pressed button, or get -1 when none does.
    transfers->remove(rowOfButton(button));
  } else if (name == "dcmNodeSend_retry") {
    transfers->retry(rowOfButton(button));
  }
}

void dcmSend::send() {
  // With no selected node row the model is given -1.
  NSUI::NSTableViewCell* selected = nodeTable ? nodeTable->getSelectedCell() : nullptr;
  nodes->sendPath = sendPath;
  nodes->sendName = sendName;
  int listed = -1;
  // listed is filled by the model; a Highlighted result marks that transfer row, and a Queued one
  // hides the help picture.
  const auto result = nodes->send(selected ? static_cast<int>(selected->rowIndex) : -1, &listed);
  if (result == dcmNodeList::SendResult::Highlighted && transferTable) transferTable->highlightRow(listed);
  if (result == dcmNodeList::SendResult::Queued) updateHelp();
}

// ------------------------------------------------------------------ transfer rows

NSUI::NSTableViewCell* dcmSend::transferCell(int64_t row, const Size& size) {
  if (row < 0 || row >= static_cast<int64_t>(transfers->rows().size())) return nullptr;
  const dcmTask* task = transfers->rows()[row];
  // Only send and get tasks have a cell; any other kind gives none.
  if (task->kind != DCM_TASK_SEND && task->kind != DCM_TASK_GET) return nullptr;
  NSUI::NSTableViewCell* cell = transferTable->cellAtIndex(row);
  if (!cell) cell = transferTable->dequeueCell();
  if (!cell) {
    cell = NSUI::NSTableViewCell::create();
    if (auto* layout = CSLoader::createNode("dcmNodeSendInfo.csb")) {
      layout->setContentSize(size);
      ui::Helper::doLayout(layout);
      translate(layout);
      cell->addChild(layout, 0, "dcmNodeSendInfo.csb");
      if (auto* retry = child<ui::Button>(layout, "dcmNodeSend_retry")) {
        // Kept above the table so the retry button takes its own touches.
        retry->setLocalZOrder(transferTable->getLocalZOrder() + 1);
        retry->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
      }
    }
  }
  cell->setContentSize(size);
  configureTransferCell(cell, task);
  return cell;
}

void dcmSend::configureTransferCell(NSUI::NSTableViewCell* cell, const dcmTask* task) {
  Node* layout = cell->getChildByName("dcmNodeSendInfo.csb");
  const dcmTransferList::RowText text = dcmTransferList::rowText(task);
  if (auto* ip = child<ui::Text>(layout, "ip")) ip->setString(text.ip);
  if (auto* path = child<ui::Text>(layout, "path")) path->setString(text.path);
  if (auto* ratio = child<ui::Text>(layout, "ratio")) {
    // The two state words are translated; percentages stand as they are.
    std::string shown = text.ratio;
    if (shown == "Waiting" || shown == "Done") {
      // Looked up under "dcmNodeSend_Waiting" or "dcmNodeSend_Done"; an empty translation keeps
      // the English word.
      const std::string translated = NSUI::getLocalizedString("dcmNodeSend_" + shown);
      if (!translated.empty()) shown = translated;
    }
    ratio->setString(shown);
    ratio->setVisible(text.ratioVisible);
  }
  if (Node* retry = child<Node>(layout, "dcmNodeSend_retry")) retry->setVisible(text.retryVisible);
}

void dcmSend::tableCellLeftMenu(NSUI::NSTableView* table, NSUI::NSTableViewMenu* menu) {
  // Only the transfer table has a left menu; the node table's is hidden.
  if (table != transferTable) {
    menu->setVisible(false);
    return;
  }
  Node* tool = CSLoader::createNode("dcmNodeSendTool.csb");
  // The menu is hidden too when its layout cannot be loaded.
  if (!tool) {
    menu->setVisible(false);
    return;
  }
  translate(tool);
  menu->addChild(tool);
  // The menu takes the tool's width and keeps its own height.
  menu->setContentSize(Size(tool->getContentSize().width, menu->getContentSize().height));
  if (auto* del = child<ui::Button>(tool, "del")) {
    // Kept above the table so the delete button gets the touch.
    del->setLocalZOrder(table->getLocalZOrder() + 1);
    del->addClickEventListener([this](Ref* sender) { onButtonClicked(sender); });
  }
}
