// Message toast: one box per scene, its geometry and look, the timer, and
// the relative-layout helper.
#include <gtest/gtest.h>

#include "headless_stage.h"
#include "toolkit/widgets/NSLayout.h"
#include "toolkit/widgets/UIControlBase.h"

// Checks the message toast that NSUI widgets share: showMessage puts one box named messageBox into
// the running scene, with a text child found by name, and hides it after the given seconds. The
// helpers look that box and text up by name, and the tests measure the box against the window, its
// reuse and timer restart across widgets, the wrapping of long text, and the call made with no
// running scene. The last tests check which alignments setRelativeLayoutParameter accepts and the
// NSText widget bound to itself.
USING_NS_CC;

namespace {

// Counts direct children carrying the name; each match adds 1 because the comparison yields a
// bool.
int countNamed(Node* parent, const std::string& name)
{
    int n = 0;
    for (Node* c : parent->getChildren())
        n += c->getName() == name;
    return n;
}

// Searches the whole box subtree for the text; nullptr when there is no box or the child found is
// not a ui::Text.
ui::Text* messageText(Scene* scene)
{
    Node* box = scene->getChildByName("messageBox");
    return box ? dynamic_cast<ui::Text*>(box->getChildByNameDeep("messageBox.text")) : nullptr;
}

} // namespace

// Parameterised by window size, so the geometry is checked as fractions of two different windows.
class MessageBoxGeometryTest : public ::testing::TestWithParam<Size> {};

TEST_P(MessageBoxGeometryTest, BoxFollowsTheWindowItWasMadeIn)
{
    const Size win = GetParam();
    HeadlessStage stage(win);
    auto* view = NSUI::messageView::create();
    ASSERT_NE(view, nullptr);
    // The messageView is never added to the scene, yet its box appears in the running one.
    view->showMessage("Saved", 1.5f);

    auto* box = dynamic_cast<ui::Layout*>(stage.scene->getChildByName("messageBox"));
    ASSERT_NE(box, nullptr);
    // For 800×600 this is a 640×80 box centred at (400, 90), with its text at the box's centre
    // (320, 40).
    EXPECT_EQ(box->getContentSize(), Size(0.8f * win.width, 80));
    EXPECT_EQ(box->getPosition(), Vec2(0.5f * win.width, 0.15f * win.height));
    EXPECT_EQ(box->getAnchorPoint(), Vec2(0.5f, 0.5f));
    EXPECT_EQ(box->getLocalZOrder(), 300000);
    EXPECT_EQ(box->getBackGroundColorType(), ui::Layout::BackGroundColorType::SOLID);
    EXPECT_EQ(box->getBackGroundColor(), Color3B(88, 88, 88));
    EXPECT_EQ(box->getBackGroundColorOpacity(), 233);
    EXPECT_TRUE(box->isVisible());

    ui::Text* text = messageText(stage.scene);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getString(), "Saved");
    EXPECT_EQ(text->getParent(), box);
    EXPECT_EQ(text->getLocalZOrder(), 300010);
    EXPECT_FLOAT_EQ(text->getFontSize(), 23);
    EXPECT_EQ(text->getTextColor(), Color4B::WHITE);
    EXPECT_EQ(text->getAnchorPoint(), Vec2(0.5f, 0.5f));
    EXPECT_EQ(text->getPosition(), Vec2(0.4f * win.width, 40));
}

INSTANTIATE_TEST_SUITE_P(Windows, MessageBoxGeometryTest, ::testing::Values(Size(800, 600), Size(1280, 800)));

TEST(MessageToastTest, SecondMessageReplacesTheFirstInTheSameBox)
{
    HeadlessStage stage;
    auto* layout = NSUI::NSLayout::create();
    stage.scene->addChild(layout);
    layout->showMessage("first", 1.5f);
    Node* box = stage.scene->getChildByName("messageBox");
    // 30 steps pass before the second message.
    stage.step(30);
    // A widget outside the running scene shows in the running scene too.
    auto* other = NSUI::NSLayout::create();
    other->showMessage("second", 1.5f);
    EXPECT_EQ(countNamed(stage.scene, "messageBox"), 1);
    EXPECT_EQ(stage.scene->getChildByName("messageBox"), box);
    EXPECT_EQ(messageText(stage.scene)->getString(), "second");
    // The second message restarted the timer: 1.5 s from now, not from the first.
    stage.step(70);
    EXPECT_TRUE(box->isVisible());
    // 95 steps after the second message, 125 after the first, the box is gone, so the restarted
    // timer has run out.
    stage.step(25);
    EXPECT_FALSE(box->isVisible());
}

TEST(MessageToastTest, AMessageWiderThanItsBoxWrapsWholeInsideIt)
{
    HeadlessStage stage(Size(800, 600));
    auto* view = NSUI::messageView::create();
    view->retain();
    // The path has no spaces, so keeping it within 640 needs breaks inside it.
    const std::string path = "/home/radiology/.local/share/fernwick/kq/tmp/zip/1/Patient_Study_Series.zip";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"latin", "No mail program is set up on this computer. " + path},
        {"japanese", "\u3053\u306e\u30b3\u30f3\u30d4\u30e5\u30fc\u30bf\u30fc\u306b\u306f\u30e1\u30fc\u30eb"
                     "\u30d7\u30ed\u30b0\u30e9\u30e0\u304c\u8a2d\u5b9a\u3055\u308c\u3066\u3044\u307e\u305b"
                     "\u3093\u3002" + path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->showMessage(c.text, 2.0f);
        Node* box = stage.scene->getChildByName("messageBox");
        ui::Text* text = messageText(stage.scene);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->getString(), c.text);  // whole, never cut
        const Size shown = text->getVirtualRendererSize();
        EXPECT_LE(shown.width, box->getContentSize().width);
        EXPECT_GT(shown.height, 30.0f);  // more than one line
        EXPECT_LE(shown.height, box->getContentSize().height);
        EXPECT_EQ(box->getContentSize().width, 640.0f);
        // The lines stand inside the box, which grew around them.
        const Vec2 centre = text->getPosition();
        EXPECT_FLOAT_EQ(centre.y, box->getContentSize().height / 2);
        // x 320 is half the 640 box; y follows the grown height.
        EXPECT_FLOAT_EQ(centre.x, 320.0f);

        // A short message afterwards is one line in the usual box.
        view->showMessage("Sent", 2.0f);
        // The box returns to the 640×80 size of the geometry test.
        EXPECT_EQ(box->getContentSize(), Size(640, 80));
        EXPECT_LT(text->getVirtualRendererSize().height, 40.0f);
        EXPECT_LT(text->getContentSize().width, 200.0f);
    }
    view->release();
}

TEST(MessageToastTest, BoxHidesAfterItsSecondsAndComesBackEmpty)
{
    HeadlessStage stage;
    auto* view = NSUI::messageView::create();
    view->retain();
    view->showMessage("Sent", 2.0f);
    Node* box = stage.scene->getChildByName("messageBox");
    // 110 steps in, the 2-second timer has not run out; 20 more steps later it has.
    stage.step(110);
    EXPECT_TRUE(box->isVisible());
    stage.step(20);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->getParent(), stage.scene); // hidden, never removed
    // An empty message reshows the same box with empty text.
    view->showMessage("", 1.0f);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(messageText(stage.scene)->getString(), "");
    view->release();
}

TEST(MessageToastTest, NothingWithoutARunningScene)
{
    // The view is set but no scene runs, so there is nowhere to add the box; the test passes if
    // showMessage returns.
    Director::getInstance()->setOpenGLView(GLViewImpl::createHeadless(Size(800, 600)));
    auto* view = NSUI::messageView::create();
    view->showMessage("nowhere", 1.0f);
    SUCCEED();
    Director::destroyInstance();
}

TEST(RelativeLayoutParameterTest, OnlyAlignmentsOneToNineOnWidgets)
{
    HeadlessStage stage;
    auto* layout = NSUI::NSLayout::create();
    struct Case {
        int align;
        bool set;
    };
    // 0, 10 and -1 lie outside 1..9 and leave the earlier parameter in place; 1 and 9 are the
    // bounds that install a RelativeLayoutParameter.
    for (const Case& c : {Case{0, false}, Case{10, false}, Case{-1, false}, Case{1, true}, Case{9, true}}) {
        SCOPED_TRACE(c.align);
        auto* before = ui::LayoutParameter::create();
        // A plain parameter set first lets the rejected cases be told apart by pointer identity.
        layout->setLayoutParameter(before);
        layout->setRelativeLayoutParameter(c.align, "", ui::Margin(1, 2, 3, 4));
        auto* now = layout->getLayoutParameter();
        if (!c.set) {
            EXPECT_EQ(now, before);
            continue;
        }
        auto* rel = dynamic_cast<ui::RelativeLayoutParameter*>(now);
        ASSERT_NE(rel, nullptr);
        // The enum's value equals the integer passed in.
        EXPECT_EQ(static_cast<int>(rel->getAlign()), c.align);
        EXPECT_TRUE(rel->getMargin().equals(ui::Margin(1, 2, 3, 4)));
    }
    // A mixin bound to a plain node changes nothing.
    auto* view = NSUI::messageView::create();
    // With a plain Node as the widget there is no layout parameter to set; the test passes if the
    // call returns.
    view->setWidget(Node::create());
    view->setRelativeLayoutParameter(5, "", ui::Margin());
    SUCCEED();
}

TEST(NSTextTest, TextWidgetCarriesTheMixinBoundToItself)
{
    HeadlessStage stage;
    auto* text = NSUI::NSText::create("W 400 L 40", "", 18);
    ASSERT_NE(text, nullptr);
    // NSText is both the widget and the mixin, so relative layout calls apply to the text itself.
    EXPECT_EQ(text->getWidget(), text);
    EXPECT_EQ(text->getString(), "W 400 L 40");
    EXPECT_FLOAT_EQ(text->getFontSize(), 18);
    text->setRelativeLayoutParameter(3, "", ui::Margin());
    EXPECT_NE(dynamic_cast<ui::RelativeLayoutParameter*>(text->getLayoutParameter()), nullptr);
}
