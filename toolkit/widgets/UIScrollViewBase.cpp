/*
 * Implements the scroll view's input and movement paths. Drags, the wheel and inertia all go
 * through scrollChildren, which clamps each move against the container's edges, moves the
 * container through moveContainer and reports events. The per-frame update advances the inertia
 * that endSlide starts, and scrollViewDidScroll repositions the bar after every move. Node child
 * methods are forwarded to innerContainer. Touches that a child widget receives arrive through
 * interceptTouchEvent, which sets interceptingChildTouch so the view's own touch handlers skip the
 * drag logic for that touch.
 */
#include "toolkit/widgets/UIScrollViewBase.h"

#include <algorithm>
#include <cmath>

#include "toolkit/widgets/NSLayout.h"

USING_NS_CC;

namespace NSUI {

UIScrollViewBase* UIScrollViewBase::create()
{
    auto* view = new (std::nothrow) UIScrollViewBase();
    // On failed init the object is deleted rather than autoreleased, and null is returned.
    if (view && view->init()) {
        view->autorelease();
        return view;
    }
    delete view;
    return nullptr;
}

UIScrollViewBase::UIScrollViewBase()
{
    _widget = this;
    httpOwner = this;
}

UIScrollViewBase::~UIScrollViewBase()
{
    CC_SAFE_RELEASE_NULL(scrollBar);
    if (mouseListener) {
        // The dispatcher is reached only through a director that still exists, so teardown after
        // the director is gone just releases the listener.
        if (Director* director = Director::getInstanceIfExists())
            director->getEventDispatcher()->removeEventListener(mouseListener);
        CC_SAFE_RELEASE_NULL(mouseListener);
    }
    scrollCallback = nullptr;
}

bool UIScrollViewBase::init()
{
    if (!ui::Layout::init())
        return false;
    setClippingEnabled(true);
    // The container was created by initRenderer during Layout::init. Turning its touch off lets
    // presses on empty content reach the view, and setTouchEnabled then also installs the wheel
    // listener.
    if (innerContainer)
        innerContainer->setTouchEnabled(false);
    setTouchEnabled(true);
    return true;
}

void UIScrollViewBase::initRenderer()
{
    ui::Layout::initRenderer();
    innerContainer = ui::Layout::create();
    // As a protected child the container stays outside the list that the overridden child
    // accessors forward to.
    addProtectedChild(innerContainer, 1, kInnerContainerTag);
}

void UIScrollViewBase::onEnter()
{
    ui::Layout::onEnter();
    // The per-frame update drives inertia and drag timing.
    scheduleUpdate();
}

void UIScrollViewBase::update(float dt)
{
    // dragTime grows only while a press is held; endSlide divides by it.
    if (inertiaActive)
        inertiaStep(dt);
    if (pressed)
        dragTime += dt;
}

// ---------------------------------------------------------------- children

void UIScrollViewBase::addChild(Node* child)
{
    // The one- and two-argument forms keep the child's own tag (and z-order) and ignore a null
    // child.
    if (child)
        innerContainer->addChild(child, child->getLocalZOrder(), child->getTag());
}

void UIScrollViewBase::addChild(Node* child, int localZOrder)
{
    if (child)
        innerContainer->addChild(child, localZOrder, child->getTag());
}

void UIScrollViewBase::addChild(Node* child, int localZOrder, int tag)
{
    innerContainer->addChild(child, localZOrder, tag);
}

void UIScrollViewBase::addChild(Node* child, int localZOrder, const std::string& name)
{
    innerContainer->addChild(child, localZOrder, name);
}

void UIScrollViewBase::removeAllChildren()
{
    removeAllChildrenWithCleanup(true);
}

void UIScrollViewBase::removeAllChildrenWithCleanup(bool cleanup)
{
    innerContainer->removeAllChildrenWithCleanup(cleanup);
}

void UIScrollViewBase::removeChild(Node* child, bool cleanup)
{
    innerContainer->removeChild(child, cleanup);
}

Vector<Node*>& UIScrollViewBase::getChildren()
{
    return innerContainer->getChildren();
}

const Vector<Node*>& UIScrollViewBase::getChildren() const
{
    return innerContainer->getChildren();
}

ssize_t UIScrollViewBase::getChildrenCount() const
{
    return innerContainer->getChildrenCount();
}

Node* UIScrollViewBase::getChildByTag(int tag) const
{
    return innerContainer->getChildByTag(tag);
}

Node* UIScrollViewBase::getChildByName(const std::string& name) const
{
    return innerContainer->getChildByName(name);
}

void UIScrollViewBase::setLayoutType(int type)
{
    innerContainer->setLayoutType(type);
}

int UIScrollViewBase::getLayoutType() const
{
    return innerContainer->getLayoutType();
}

void UIScrollViewBase::doLayout()
{
    // Only the view's dirty flag is cleared; the view itself runs no layout pass.
    _doLayoutDirty = false;
}

ui::Widget* UIScrollViewBase::createCloneInstance()
{
    return UIScrollViewBase::create();
}

void UIScrollViewBase::copyClonedWidgetChildren(ui::Widget* model)
{
    ui::Layout::copyClonedWidgetChildren(model);
}

void UIScrollViewBase::copySpecialProperties(ui::Widget* widget)
{
    // Properties are copied only from another UIScrollViewBase. The inner size is set before the
    // direction, so it is adjusted under this clone's current direction.
    auto* source = dynamic_cast<UIScrollViewBase*>(widget);
    if (!source)
        return;
    ui::Layout::copySpecialProperties(widget);
    setInnerContainerSize(source->getInnerContainerSize());
    setDirection(source->direction);
    scrollCallback = source->scrollCallback;
}

// ---------------------------------------------------------------- geometry

void UIScrollViewBase::setContentSize(const Size& size)
{
    ui::Layout::setContentSize(size);
}

void UIScrollViewBase::onSizeChanged()
{
    ui::Layout::onSizeChanged();
    if (!innerContainer)
        return;
    const Size view = getContentSize();
    const Size inner = innerContainer->getContentSize();
    // The container is grown to at least the view's size and placed with its top at the view's
    // top. For example, a view 300 high with an inner container 800 high gives y = 300 - 800 =
    // -500, which shows the first 300 units.
    const Size grown(std::max(inner.width, view.width), std::max(inner.height, view.height));
    innerContainer->setContentSize(grown);
    innerContainer->setPosition(Vec2(0, view.height - grown.height));
    scrollViewDidScroll();
}

const Size& UIScrollViewBase::getInnerContainerSize() const
{
    return innerContainer->getContentSize();
}

void UIScrollViewBase::setInnerContainerSize(const Size& size)
{
    const Size view = getContentSize();
    const Size old = innerContainer->getContentSize();
    const Size grown(std::max(size.width, view.width), std::max(size.height, view.height));
    innerContainer->setContentSize(grown);

    // Keep the top (or the left) of the content in place.
    switch (direction) {
    // Direction 1 example: old height 800, new height 1000. scrollChildren(0, -200) lowers the
    // container by 200 so the same content stays on top. The move is clamped and reported like a
    // drag.
    case 1:
        scrollChildren(0, old.height - grown.height);
        break;
    case 2:
        if (view.width >= innerContainer->getRightBoundary())
            scrollChildren(old.width - grown.width, 0);
        break;
    case 3: {
        const float dx = view.width >= innerContainer->getRightBoundary() ? old.width - grown.width : 0;
        scrollChildren(dx, old.height - grown.height);
        break;
    }
    default:
        break;
    }

    // Pull the container back inside the view.
    const Vec2 anchor = innerContainer->getAnchorPoint();
    if (innerContainer->getLeftBoundary() > 0) {
        innerContainer->setPositionX(anchor.x * grown.width);
        scrollViewDidScroll();
    }
    if (innerContainer->getRightBoundary() < view.width) {
        innerContainer->setPositionX(view.width - (1 - anchor.x) * grown.width);
        scrollViewDidScroll();
    }
    if (innerContainer->getPositionY() > 0) {
        innerContainer->setPositionY(anchor.y * grown.height);
        scrollViewDidScroll();
    }
    if (innerContainer->getTopBoundary() < view.height) {
        innerContainer->setPositionY(view.height - (1 - anchor.y) * grown.height);
        scrollViewDidScroll();
    }
}

void UIScrollViewBase::setContentOffset(const Vec2& offset)
{
    const Size view = getContentSize();
    const Size inner = innerContainer->getContentSize();
    Vec2 target = offset;
    // Only the lower limit, view minus inner, is enforced. With a view of 300 and an inner height
    // of 800, y = -900 becomes -500.
    if (direction == 1 || direction == 3) {
        const float lowest = view.height - inner.height;
        if (target.y <= 0 && target.y < lowest)
            target.y = lowest;
    }
    if (direction == 2 || direction == 3) {
        const float lowest = view.width - inner.width;
        if (target.x <= 0 && target.x < lowest)
            target.x = lowest;
    }
    if (target != innerContainer->getPosition())
        innerContainer->setPosition(target);
    // This runs even when the position is unchanged, so the scroll bar reappears.
    scrollViewDidScroll();
}

void UIScrollViewBase::setDirection(int dir)
{
    direction = dir;
}

void UIScrollViewBase::setScrollCallback(const ScrollCallback& callback)
{
    scrollCallback = callback;
}

void UIScrollViewBase::report(int event)
{
    if (!scrollCallback)
        return;
    // The retain/release pair keeps the view alive if the callback detaches it during the call.
    retain();
    scrollCallback(this, event);
    release();
}

void UIScrollViewBase::moveContainer(float dx, float dy)
{
    innerContainer->setPosition(innerContainer->getPosition() + Vec2(dx, dy));
    scrollViewDidScroll();
}

bool UIScrollViewBase::scrollChildren(float dx, float dy)
{
    // SCROLL_MOVED is reported before clamping, even for a zero move.
    report(SCROLL_MOVED);
    const Size view = getContentSize();
    const float left = innerContainer->getLeftBoundary();
    const float right = innerContainer->getRightBoundary();
    const float bottom = innerContainer->getBottomBoundary();
    const float top = innerContainer->getTopBoundary();
    bool free = true;
    switch (direction) {
    case 1: {
        // Example: a view of 300 with bottom -200 and top 500, and dy 250. Then bottom + dy = 50
        // >= 0, so d = 200, the bottom edge is reported and false is returned. When the content is
        // no taller than the view, both tests hit, and the top clamp, applied last, wins.
        float d = dy;
        if (bottom + dy >= 0) {
            d = 0 - bottom;
            report(SCROLL_EDGE_BOTTOM);
            free = false;
        }
        if (top + dy <= view.height) {
            d = view.height - top;
            report(SCROLL_EDGE_TOP);
            free = false;
        }
        moveContainer(0, d);
        return free;
    }
    case 2: {
        float d = dx;
        if (right + dx <= view.width) {
            d = view.width - right;
            report(SCROLL_EDGE_RIGHT);
            free = false;
        }
        if (left + dx >= 0) {
            d = 0 - left;
            report(SCROLL_EDGE_LEFT);
            free = false;
        }
        moveContainer(d, 0);
        return free;
    }
    case 3: {
        // Each axis is tested only in its direction of motion, so a zero component never reports
        // an edge.
        float mx = dx, my = dy;
        if (dx > 0 && left + dx >= 0) {
            mx = 0 - left;
            report(SCROLL_EDGE_LEFT);
            free = false;
        } else if (dx < 0 && right + dx <= view.width) {
            mx = view.width - right;
            report(SCROLL_EDGE_RIGHT);
            free = false;
        }
        if (dy > 0 && bottom + dy >= 0) {
            my = 0 - bottom;
            report(SCROLL_EDGE_BOTTOM);
            free = false;
        } else if (dy < 0 && top + dy <= view.height) {
            my = view.height - top;
            report(SCROLL_EDGE_TOP);
            free = false;
        }
        moveContainer(mx, my);
        return free;
    }
    default:
        return true;
    }
}

// ---------------------------------------------------------------- drag and inertia

void UIScrollViewBase::handlePressLogic(Touch*)
{
    // A press stops any coasting at once and restarts the drag timing.
    inertiaActive = false;
    inertiaElapsed = 0;
    inertiaSpeed = 0;
    dragTime = 0;
    pressed = true;
}

void UIScrollViewBase::handleMoveLogic(Touch* touch)
{
    const Vec2 delta = touch->getLocation() - touch->getPreviousLocation();
    switch (direction) {
    case 1:
        scrollChildren(0, delta.y);
        break;
    case 2:
        scrollChildren(delta.x, 0);
        break;
    case 3:
        scrollChildren(delta.x, delta.y);
        break;
    default:
        break;
    }
}

void UIScrollViewBase::handleReleaseLogic(Touch*)
{
    endSlide();
    pressed = false;
}

void UIScrollViewBase::endSlide()
{
    // Drags no longer than kMinDragTime never coast. The positions come from the widget base or
    // from interceptTouchEvent.
    if (dragTime <= kMinDragTime)
        return;
    const Vec2 moved = _touchEndPosition - _touchBeganPosition;
    float distance = 0;
    Vec2 dir;
    switch (direction) {
    case 1:
        distance = moved.y;
        dir = distance < 0 ? dirDown : dirUp;
        break;
    case 2:
        distance = moved.x;
        dir = distance < 0 ? dirLeft : dirRight;
        break;
    case 3:
        distance = moved.length();
        // A zero drag gives a zero direction, so the inertia then moves nothing.
        dir = distance > 0 ? moved / distance : Vec2::ZERO;
        break;
    default:
        return;
    }
    inertiaElapsed = 0;
    inertiaDirection = dir;
    // Speed is the mean over the whole drag, with the sign carried by dir. For example, 300 units
    // in 0.5 s gives 600 units/s, under the 1000 cap.
    inertiaSpeed = std::min(std::fabs(distance) / dragTime, maxInertiaSpeed);
    inertiaActive = true;
    inertiaAcceleration = kInertiaDeceleration;
    dragTime = 0;
}

void UIScrollViewBase::inertiaStep(float dt)
{
    // The distance for each frame is the integral of v0 + a·t over [t0, t0 + dt]. For example, v0
    // 600, a -1000, t0 0 and dt 0.1 give (600 - 50)·0.1 = 55 units. Coasting stops once the speed
    // at the new time reaches zero (after 0.6 s for v0 600) or when an edge cuts the move.
    const float t0 = inertiaElapsed;
    inertiaElapsed += dt;
    if (inertiaSpeed + inertiaAcceleration * inertiaElapsed <= 0) {
        inertiaActive = false;
        inertiaSpeed = 0;
        inertiaElapsed = 0;
        return;
    }
    const float d = (inertiaSpeed + inertiaAcceleration * (2 * t0 + dt) * 0.5f) * dt;
    if (!scrollChildren(d * inertiaDirection.x, d * inertiaDirection.y)) {
        inertiaActive = false;
        inertiaSpeed = 0;
        inertiaElapsed = 0;
    }
}

// ---------------------------------------------------------------- touches

bool UIScrollViewBase::onTouchBegan(Touch* touch, Event* event)
{
    const bool hit = ui::Layout::onTouchBegan(touch, event);
    // _hitted is set by the base handler. Press logic runs only for a hit that no child has
    // claimed, and the weights restart at (1,1) so the axis is decided afresh for each touch.
    if (!interceptingChildTouch && _hitted) {
        handlePressLogic(touch);
        axisUndecided = true;
        axisWeights.set(1, 1);
    }
    return hit;
}

void UIScrollViewBase::pinToAxis(Touch* touch)
{
    const Vec2 location = touch->getLocation();
    // Weights (1,0) keep x and fix y at the press point; any other weights keep y.
    if (axisWeights.x > axisWeights.y)
        touch->setLocation(Vec2(location.x, _touchBeganPosition.y));
    else
        touch->setLocation(Vec2(_touchBeganPosition.x, location.y));
}

void UIScrollViewBase::onTouchMoved(Touch* touch, Event* event)
{
    if (direction == 1 || direction == 2) {
        const Vec2 location = touch->getLocation();
        // The lock is decided once per touch by the larger component past kAxisLockDistance. A
        // move of (4, 1) zeroes the y weight, so later locations are projected onto x.
        if (axisUndecided && location.distance(_touchBeganPosition) > kAxisLockDistance) {
            const Vec2 d = location - _touchBeganPosition;
            if (std::fabs(d.x) > std::fabs(d.y))
                axisWeights.y = 0;
            else
                axisWeights.x = 0;
            axisUndecided = false;
        }
        if (!axisUndecided && axisWeights != Vec2::ZERO)
            pinToAxis(touch);
    }
    // Pinning comes before the base handler, so both the base handler and handleMoveLogic see the
    // projected location.
    ui::Layout::onTouchMoved(touch, event);
    if (!interceptingChildTouch)
        handleMoveLogic(touch);
}

void UIScrollViewBase::onTouchEnded(Touch* touch, Event* event)
{
    // The end of a drag locked to one axis is pinned like its moves, so a
    // sideways swipe over a vertical view does not coast on its vertical
    // drift once released.
    if ((direction == 1 || direction == 2) && !interceptingChildTouch && !axisUndecided &&
        axisWeights != Vec2::ZERO)
        pinToAxis(touch);
    ui::Layout::onTouchEnded(touch, event);
    if (!interceptingChildTouch)
        handleReleaseLogic(touch);
    // These flags are reset for every touch, so the next press starts unclaimed and undecided.
    interceptingChildTouch = false;
    axisUndecided = false;
}

void UIScrollViewBase::onTouchCancelled(Touch* touch, Event* event)
{
    ui::Layout::onTouchCancelled(touch, event);
    if (!interceptingChildTouch)
        handleReleaseLogic(touch);
    interceptingChildTouch = false;
    axisUndecided = false;
}

void UIScrollViewBase::interceptTouchEvent(TouchEventType event, ui::Widget* sender, Touch* touch)
{
    ui::Layout::interceptTouchEvent(event, sender, touch);
    if (!sender || !touch)
        return;
    switch (event) {
    case TouchEventType::BEGAN:
        // Setting interceptingChildTouch makes the view's own handlers skip the drag logic while
        // the child owns the press.
        interceptingChildTouch = true;
        _touchBeganPosition = touch->getLocation();
        handlePressLogic(touch);
        break;
    case TouchEventType::MOVED:
        _touchMovePosition = touch->getLocation();
        // With the default of 5 units, a 3-unit wobble leaves the child pressed, while a 6-unit
        // move unhighlights it and scrolls.
        if (sender->getTouchBeganPosition().distance(touch->getLocation()) > childFocusCancelDistance) {
            sender->setHighlighted(false);
            handleMoveLogic(touch);
        }
        break;
    case TouchEventType::ENDED:
    case TouchEventType::CANCELED:
        _touchEndPosition = touch->getLocation();
        handleReleaseLogic(touch);
        // The flag is cleared here only when the child swallows touches.
        if (sender->isSwallowTouches())
            interceptingChildTouch = false;
        break;
    }
}

// ---------------------------------------------------------------- wheel

void UIScrollViewBase::setTouchEnabled(bool enabled)
{
    // This returns early unless the state changes, or unless enabling must still create a missing
    // touch listener. Every other call rebuilds the mouse listener, removing the old one first, so
    // at most one is registered.
    if (enabled == _touchEnabled && (!enabled || _touchListener))
        return;
    ui::Layout::setTouchEnabled(enabled);
    EventDispatcher* dispatcher = getEventDispatcher();
    if (mouseListener) {
        dispatcher->removeEventListener(mouseListener);
        CC_SAFE_RELEASE_NULL(mouseListener);
    }
    if (!enabled)
        return;
    mouseListener = EventListenerMouse::create();
    mouseListener->retain();
    mouseListener->onMouseScroll = [this](EventMouse* e) { onMouseWheel(e); };
    dispatcher->addEventListenerWithSceneGraphPriority(mouseListener, this);
}

void UIScrollViewBase::onMouseWheel(EventMouse* event)
{
    if (!NSLayout::isMouseOver(this, event))
        return;
    // One notch moves wheelStep units, so 20 by default. Direction 3 wheels only vertically.
    const float d = event->getScrollY() * wheelStep;
    retain();
    if (direction == 1 || direction == 3)
        scrollChildren(0, d);
    else if (direction == 2)
        scrollChildren(d, 0);
    // Stopping the event keeps an enclosing view from scrolling on the same notch.
    event->stopPropagation();
    release();
}

// ---------------------------------------------------------------- scroll bar

void UIScrollViewBase::scrollViewDidScroll()
{
    if (!innerContainer)
        return;
    // The bar is created on the first scroll and parented to the layout, not the container, so it
    // stays fixed while the content moves. If the picture fails to load, no bar is shown.
    if (!scrollBar) {
        scrollBar = Sprite::create(kScrollBarPicture);
        if (!scrollBar)
            return;
        scrollBar->setAnchorPoint(Vec2::ANCHOR_BOTTOM_RIGHT);
        scrollBar->retain();
        scrollBar->setScaleX(kScrollBarWidth / scrollBar->getContentSize().width);
        // The layout's own two-argument form: not forwarded to the container.
        ui::Layout::addChild(scrollBar, scrollBar->getLocalZOrder());
    }
    const Size view = getContentSize();
    const float innerHeight = innerContainer->getContentSize().height;
    const float diff = view.height - innerHeight;
    // Content no taller than the view hides the bar.
    if (diff >= 0) {
        scrollBar->setVisible(false);
        return;
    }
    scrollBar->stopAllActions();
    // In proportion to the part of the content on show, but never so short
    // that a long list's bar disappears.
    const float length = std::min(view.height, std::max(view.height * view.height / innerHeight, kMinScrollBarLength));
    float ratio = (0 - innerContainer->getPositionY()) / (0 - diff);
    ratio = std::min(1.0f, std::max(0.0f, ratio));
    scrollBar->setPosition(Vec2(view.width, (view.height - length) * ratio));
    scrollBar->setScaleY(length / scrollBar->getContentSize().height);
    // This keeps the bar 100 above the view's own z-order.
    if (scrollBar->getLocalZOrder() != getLocalZOrder() + 100)
        scrollBar->setLocalZOrder(getLocalZOrder() + 100);
    scrollBar->setVisible(true);
    scrollBar->setOpacity(255);
    // Each scroll restores full opacity and starts a fresh fade, since stopAllActions above
    // cancelled the previous one.
    scrollBar->runAction(FadeTo::create(2.0f, 0));
}

} // namespace NSUI
