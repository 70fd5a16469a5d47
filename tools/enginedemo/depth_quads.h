// Quads given in window pixels with an explicit window depth, drawn as 3-D
// commands through a shader that passes positions through unchanged: what
// the engine demo and the depth tests draw to probe the depth buffer.
#pragma once

#include <vector>

#include "engine/cocos2d.h"
#include "engine/platform/CCGL.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/ccGLStateCache.h"

namespace enginedemo {

inline const char* kNdcVert = R"(
attribute vec4 a_position;
attribute vec4 a_color;
varying vec4 v_color;
void main() {
  gl_Position = a_position;
  v_color = a_color;
}
)";
inline const char* kNdcFrag = R"(
varying vec4 v_color;
void main() { gl_FragColor = v_color; }
)";

class DepthQuads : public cocos2d::Node {
 public:
  static DepthQuads* create() {
    auto* n = new DepthQuads;
    n->init();
    n->autorelease();
    return n;
  }
  // Window rectangles in pixels and NDC depth per quad, in submission order.
  struct Quad {
    cocos2d::Rect rect;
    float depth;  // window depth 0..1
    cocos2d::Color4B color;
  };
  std::vector<Quad> quads;

  ~DepthQuads() override { CC_SAFE_RELEASE(_program); }

  void draw(cocos2d::Renderer* renderer, const cocos2d::Mat4&, uint32_t) override {
    _commands.resize(quads.size());
    for (size_t i = 0; i < quads.size(); ++i) {
      _commands[i].init(_globalZOrder);
      _commands[i].set3D(true);
      Quad q = quads[i];
      _commands[i].func = [this, q] { drawQuad(q); };
      renderer->addCommand(&_commands[i]);
    }
  }

 private:
  void drawQuad(const Quad& q) {
    if (!_program) {
      _program = cocos2d::GLProgram::createWithByteArrays(kNdcVert, kNdcFrag);
      if (!_program) return;
      _program->retain();
    }
    const cocos2d::Size win = cocos2d::Director::getInstance()->getWinSize();
    auto nx = [&](float x) { return x / win.width * 2 - 1; };
    auto ny = [&](float y) { return y / win.height * 2 - 1; };
    const float z = q.depth * 2 - 1;
    const float x0 = nx(q.rect.getMinX()), x1 = nx(q.rect.getMaxX());
    const float y0 = ny(q.rect.getMinY()), y1 = ny(q.rect.getMaxY());
    const float pos[] = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y0, z, x1, y1, z, x0, y1, z};
    std::vector<cocos2d::Color4B> col(6, q.color);
    _program->use();
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, pos);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, col.data());
    cocos2d::GL::enableVertexAttribs(cocos2d::VERTEX_ATTRIB_FLAG_POSITION | cocos2d::VERTEX_ATTRIB_FLAG_COLOR);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }
  std::vector<cocos2d::CustomCommand> _commands;
  cocos2d::GLProgram* _program = nullptr;
};

}  // namespace enginedemo
