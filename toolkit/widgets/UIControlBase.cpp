/*
 * Provides shared helpers for toolkit controls: a floating message box made once per running scene
 * and found again by name, positions given as fractions of the window, and a relative layout
 * parameter applied to the control's _widget. showMessage creates or reuses the box, fits the text
 * into it, and hands it to the scene's setMessageNode together with the duration. NSText and
 * messageView are small creation wrappers; NSText points _widget at itself so these helpers act on
 * it.
 */
#include "toolkit/widgets/UIControlBase.h"

#include <algorithm>

USING_NS_CC;

namespace NSUI {

ui::Layout* UIControlBase::createMessageBox()
{
    auto* box = ui::Layout::create();
    if (!box)
        return nullptr;
    box->setBackGroundColor(Color3B(88, 88, 88));
    box->setBackGroundColorType(ui::Layout::BackGroundColorType::SOLID);
    box->setBackGroundColorOpacity(233);
    // showMessage finds the box again in the running scene by this name.
    box->setName("messageBox");

    auto* text = ui::Text::create("", "", kMessageFontSize);
    if (!text)
        return nullptr;
    box->addChild(text);
    text->setName("messageBox.text");
    text->setTextColor(Color4B::WHITE);
    text->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
    text->enableShadow(Color4B::BLACK, Size(2, -2), 0);
    // A percentage position keeps the label centred as the box is resized.
    text->setPositionPercent(Vec2(0.5f, 0.5f));
    text->setPositionType(ui::Widget::PositionType::PERCENT);
    text->setLocalZOrder(kMessageTextZOrder);
    return box;
}

namespace {

// Room kept between a wrapped message and its box's edges.
constexpr float kMessagePadding = 12.0f;

// A message that is wider than its box wraps inside it, centred, and the box
// grows to hold its lines; a message that fits keeps one line in the box's
// usual height.
void fitMessage(Node* box, ui::Text* label, const std::string& text)
{
    const float width = box->getContentSize().width;
    // The room is at least 1 unit; for example, a box 800 wide leaves 776.
    const float room = std::max(1.0f, width - 2 * kMessagePadding);
    // Natural sizing lets the first measurement give the text's unwrapped width.
    label->ignoreContentAdaptWithSize(true);
    label->setString(text);
    float height = UIControlBase::kMessageBoxHeight;
    if (label->getContentSize().width > room) {
        label->setTextHorizontalAlignment(TextHAlignment::CENTER);
        // A text area with height 0 lets the renderer lay out the wrapped lines and report their
        // height; the area is then fixed at that height.
        label->setTextAreaSize(Size(room, 0));
        const float lines = label->getVirtualRendererSize().height;
        label->setTextAreaSize(Size(room, lines));
        height = std::max(height, lines + 2 * kMessagePadding);
    }
    // The height is recomputed on every message, so a box shrinks back after a long one.
    box->setContentSize(Size(width, height));
}

} // namespace

void UIControlBase::showMessage(std::string text, float seconds)
{
    Director* director = Director::getInstance();
    Scene* scene = director->getRunningScene();
    if (!scene)
        return;
    // Only the scene's direct children are searched by name.
    Node* box = scene->getChildByName("messageBox");
    if (!box) {
        box = createMessageBox();
        if (!box)
            return;
        const Size win = director->getWinSize();
        scene->addChild(box);
        box->setName("messageBox");
        box->setPosition(getPositionInWindow(0.5f, 0.15f));
        // A new box is 80% of the window wide and is centred at 15% of the window's height.
        box->setContentSize(Size(0.8f * win.width, kMessageBoxHeight));
        box->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
        box->setLocalZOrder(kMessageBoxZOrder);
    }
    if (auto* label = dynamic_cast<ui::Text*>(box->getChildByNameDeep("messageBox.text")))
        fitMessage(box, label, text);
    if (!box->isVisible())
        box->setVisible(true);
    // The scene receives the box and the duration in seconds.
    scene->setMessageNode(box, seconds);
}

Vec2 UIControlBase::getPositionInWindow(float fx, float fy)
{
    const Size win = Director::getInstance()->getWinSize();
    return Vec2(fx * win.width, fy * win.height);
}

void UIControlBase::setRelativeLayoutParameter(int align, std::string relativeName, ui::Margin margin)
{
    auto* widget = dynamic_cast<ui::Widget*>(_widget);
    // Nothing happens unless _widget is a ui::Widget and align lies in 1 to 9.
    if (!widget || align < 1 || align > 9)
        return;
    auto* parameter = ui::RelativeLayoutParameter::create();
    parameter->setAlign(align);
    widget->setLayoutParameter(parameter);
    parameter->setRelativeName(relativeName);
    parameter->setMargin(margin);
}

// ---------------------------------------------------------------------------

messageView* messageView::create()
{
    auto* view = new (std::nothrow) messageView();
    if (view && view->init()) {
        view->autorelease();
        return view;
    }
    delete view;
    return nullptr;
}

messageView::~messageView()
{
    // cleanup runs only while a director exists.
    if (Director::getInstanceIfExists())
        cleanup();
}

// ---------------------------------------------------------------------------

NSText* NSText::create()
{
    auto* text = new (std::nothrow) NSText();
    if (text && text->init()) {
        text->autorelease();
        return text;
    }
    delete text;
    return nullptr;
}

NSText* NSText::create(const std::string& string, const std::string& fontName, float fontSize)
{
    auto* text = create();
    if (!text)
        return nullptr;
    text->setFontName(fontName);
    text->setFontSize(fontSize);
    text->setString(string);
    return text;
}

bool NSText::init()
{
    if (!ui::Text::init())
        return false;
    // Pointing _widget at this text lets the UIControlBase helpers act on it.
    _widget = this;
    return true;
}

} // namespace NSUI
