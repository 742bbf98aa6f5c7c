// Quad sprites over a recording Direct3D on the fake DirectDraw: the records and their vertices,
// turns and sizes, the scene and device life cycle, the calls of one draw; and one frame through
// the software Direct3D into the fake back buffer.
#include "display/quad_sprite.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/display_fixture.h"
#include "display/multimedia_base.h"
#include "display/screen.h"
#include "display/sprite.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// ---- A recording Direct3D -------------------------------------------------------------------

struct Direct3DLog {
    // The Direct3D object and its devices share one log, so a test can check the order of calls
    // across them, such as a device's release before the next CreateDevice.
    std::vector<std::string> calls;
    // The four results are read at the moment of each call, so a test can make one scene fail and
    // the next succeed by changing them in between.
    HRESULT createResult = D3D_OK;
    HRESULT viewportResult = D3D_OK;
    HRESULT beginResult = D3D_OK;
    HRESULT drawResult = D3D_OK;
    // Replaced at each DrawPrimitive, so it holds the vertices of the last draw only.
    std::vector<QuadVertex> drawn;
};

std::string Name(IDirectDrawSurface7* surface) {
    return fake::World().NameOf(surface);
}

// Logs the calls the tests care about and draws nothing. Its lifetime belongs to
// RecordingDirect3D, not to the reference count, so tests can still read the count after the last
// release.
class RecordingDevice final : public IDirect3DDevice7 {
  public:
    RecordingDevice(Direct3DLog& log, std::string name) : log_(log), name_(std::move(name)) {}

    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    // Counts down without deleting, so that a count of 0 can be checked afterwards.
    ULONG Release() override {
        Log("Release", "");
        return static_cast<ULONG>(--references);
    }
    // The viewport is filled in only on success and matches the 800 by 600 screen that the fixture
    // opens.
    HRESULT GetViewport(D3DVIEWPORT7* viewport) override {
        Log("GetViewport", "");
        if (log_.viewportResult == D3D_OK) {
            *viewport = {0, 0, 800, 600, 0.0f, 1.0f};
        }
        return log_.viewportResult;
    }
    HRESULT BeginScene() override {
        Log("BeginScene", "");
        return log_.beginResult;
    }
    HRESULT EndScene() override {
        Log("EndScene", "");
        return D3D_OK;
    }
    HRESULT SetRenderState(DWORD state, DWORD value) override {
        Log("SetRenderState", std::to_string(state) + "," + std::to_string(value));
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD stage, DWORD type, DWORD value) override {
        Log("SetTextureStageState",
            std::to_string(stage) + "," + std::to_string(type) + "," + std::to_string(value));
        return D3D_OK;
    }
    HRESULT SetTexture(DWORD stage, IDirectDrawSurface7* texture) override {
        Log("SetTexture", std::to_string(stage) + "," + Name(texture));
        return D3D_OK;
    }
    HRESULT DrawPrimitive(DWORD type, DWORD format, void* vertices, DWORD count,
                          DWORD flags) override {
        // The vertex format is logged in hex and the other numbers in decimal, which gives lines
        // such as "DrawPrimitive(5,0x1C4,4,0)".
        Log("DrawPrimitive", std::to_string(type) + "," + fake::Hex(format) + "," +
                                 std::to_string(count) + "," + std::to_string(flags));
        // The vertices are copied during the call, so the log doesn't depend on how long the
        // caller's array lives. They are read as QuadVertex whatever the format says.
        const auto* first = static_cast<const QuadVertex*>(vertices);
        log_.drawn.assign(first, first + count);
        return log_.drawResult;
    }

    // Starts at 1 for the reference that CreateDevice hands to its caller.
    int references = 1;

  private:
    void Log(const std::string& method, const std::string& arguments) {
        log_.calls.push_back(name_ + "." + method + "(" + arguments + ")");
    }

    Direct3DLog& log_;
    std::string name_;
};

// Hands out recording devices and owns them until the fixture is destroyed, including those
// already released.
class RecordingDirect3D final : public IDirect3D7 {
  public:
    explicit RecordingDirect3D(Direct3DLog& log) : log_(log) {}

    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    ULONG Release() override { return static_cast<ULONG>(--references); }
    HRESULT CreateDevice(REFCLSID type, IDirectDrawSurface7* target,
                         IDirect3DDevice7** device) override {
        // Logged before the result is looked at, so failed attempts can be counted too.
        log_.calls.push_back(std::string("CreateDevice(") +
                             (type == IID_IDirect3DHALDevice ? "HAL" : "other") + "," +
                             Name(target) + ")");
        *device = nullptr;
        if (log_.createResult != D3D_OK) {
            return log_.createResult;
        }
        // The number comes from the devices made so far: the first is "device1", and a failed
        // creation uses up no number.
        devices.push_back(
            std::make_unique<RecordingDevice>(log_, "device" + std::to_string(devices.size() + 1)));
        *device = devices.back().get();
        return D3D_OK;
    }

    // The 1 is the fixture's own reference. A successful QuadSpriteInit raises it to 2 and
    // QuadSpriteShutdown takes it back to 1.
    int references = 1;
    std::vector<std::unique_ptr<RecordingDevice>> devices;

  private:
    Direct3DLog& log_;
};

// ---- Fixture --------------------------------------------------------------------------------

class QuadSpriteTest : public DisplayTest {
  protected:
    // The screen has to be open before the recorder goes into the fake world, because world_ comes
    // from opening it. Each test calls QuadSpriteInit itself, so it can change the setup first.
    void SetUp() override {
        DisplayTest::SetUp();
        world_ = &OpenFakeScreen(800, 600, 32);
        world_->direct3d = &direct3d_;
    }

    // The quad table and device are globals, so they are emptied here to keep one test from
    // leaking into the next. Shutdown has to run while direct3d_ and log_ still exist, since it
    // releases the objects that write to them. It may be a second shutdown, as some tests end with
    // their own.
    void TearDown() override {
        QuadSpriteFreeAll();
        QuadSpriteShutdown();
        QuadSpriteTable.Destroy();
        QuadSpriteTable = {};
        DisplayTest::TearDown();
    }

    // A sprite with a surface of its own, as a load in that mode would leave it.
    static Sprite* MakeSprite(ObjectId number, int width, int height, int mode) {
        // The check below is an EXPECT because a fatal assertion can't be used in a function that
        // returns a value.
        Sprite* sprite = SpriteTable.Acquire(number);
        EXPECT_NE(SpriteCreateSurface(sprite, width, height, 0, mode), nullptr);
        return sprite;
    }

    // Init and a quad sprite 0 of size x size from texture sprite 3.
    QuadSprite* SquareQuad(int size) {
        // Runs QuadSpriteInit itself, so a test that calls this more than once has to shut down in
        // between. Callers check the result for null.
        EXPECT_EQ(QuadSpriteInit(), 1);
        MakeSprite(3, size, size, kSpriteModeTexture);
        return QuadSpriteCreate(0, 3);
    }

    Direct3DLog log_;
    // Declared after log_, which it refers to, so it is also destroyed before it.
    RecordingDirect3D direct3d_{log_};
    fake::FakeWorld* world_ = nullptr;
};

// Corners are in strip order: top left, top right, bottom left, bottom right. Exact comparison
// works because the expected values are small whole numbers, which a float holds exactly.
void ExpectCorners(const QuadSprite* quad, const float corners[4][2]) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(quad->vertices[i].x, corners[i][0]) << "vertex " << i;
        EXPECT_EQ(quad->vertices[i].y, corners[i][1]) << "vertex " << i;
    }
}

// ---- Records --------------------------------------------------------------------------------

TEST_F(QuadSpriteTest, InitTakesDirect3DFromTheDirectDrawObject) {
    EXPECT_EQ(QuadSpriteInit(), 1);
    EXPECT_EQ(QuadDevice.direct3d, &direct3d_);
    // One reference for the fixture and one that Init obtained through QueryInterface.
    EXPECT_EQ(direct3d_.references, 2);
    EXPECT_EQ(world_->Count("DirectDraw.QueryInterface(IID_IDirect3D7)"), 1u);
    // Init makes no device. It only marks one as needed, and the first QuadSceneBegin creates it.
    EXPECT_EQ(QuadDevice.needsDevice, 1);
    EXPECT_EQ(QuadDevice.inScene, 0);
    EXPECT_EQ(QuadDevice.device, nullptr);
    EXPECT_TRUE(QuadSpriteTable.Initialised());
    EXPECT_EQ(QuadSpriteTable.capacity, 50);

    QuadSpriteShutdown();
    EXPECT_EQ(direct3d_.references, 1);
    EXPECT_EQ(QuadDevice.direct3d, nullptr);
}

TEST_F(QuadSpriteTest, InitFailsWithoutDirect3DOrDirectDraw) {
    world_->direct3d = nullptr;
    EXPECT_EQ(QuadSpriteInit(), 0);
    EXPECT_EQ(QuadDevice.direct3d, nullptr);
    // Without Direct3D a scene can't begin, and the caller learns it from the 0.
    EXPECT_EQ(QuadSceneBegin(), 0);

    // The pointer is saved and put back, so that the rest of the test and the teardown find the
    // DirectDraw object again.
    IDirectDraw7* directDraw = MultimediaBase.directDraw;
    MultimediaBase.directDraw = nullptr;
    world_->direct3d = &direct3d_;
    EXPECT_EQ(QuadSpriteInit(), 0);
    MultimediaBase.directDraw = directDraw;
    // Neither failed Init has kept a reference.
    EXPECT_EQ(direct3d_.references, 1);
}

TEST_F(QuadSpriteTest, CreateMakesTheUnturnedQuadOfATextureSprite) {
    ASSERT_EQ(QuadSpriteInit(), 1);
    const Sprite* sprite = MakeSprite(3, 64, 48, kSpriteModeTexture);
    fake::FakeSurface* surface =
        fake::FakeWorld::Of(static_cast<IDirectDrawSurface7*>(sprite->surface));
    // Taken before the quad is made, so the later comparison shows that a quad borrows its
    // sprite's surface without adding a reference.
    const int references = surface->references;

    QuadSprite* quad = QuadSpriteCreate(0, 3);
    ASSERT_EQ(quad, &QuadSpriteTable.records[0]);
    EXPECT_EQ(QuadSpriteTable.Find(0), quad);
    EXPECT_EQ(quad->texture, sprite->surface);
    EXPECT_EQ(surface->references, references);
    EXPECT_EQ(quad->width, 64);
    EXPECT_EQ(quad->height, 48);
    EXPECT_EQ(quad->angle, 0);
    // The columns are x, y, tu and tv. The positions span the sprite's size in pixels, while the
    // texture coordinates run from 0 to 1 whatever that size is.
    const float corners[4][4] = {{0, 0, 0, 0}, {64, 0, 1, 0}, {0, 48, 0, 1}, {64, 48, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        const QuadVertex& vertex = quad->vertices[i];
        EXPECT_EQ(vertex.x, corners[i][0]);
        EXPECT_EQ(vertex.y, corners[i][1]);
        EXPECT_EQ(vertex.tu, corners[i][2]);
        EXPECT_EQ(vertex.tv, corners[i][3]);
        EXPECT_EQ(vertex.z, 0.0f);
        EXPECT_EQ(vertex.rhw, 1.0f);
        EXPECT_EQ(vertex.diffuse, 0xFFFFFFFFu);
        EXPECT_EQ(vertex.specular, 0u);
    }
}

TEST_F(QuadSpriteTest, CreateFromAnythingButATextureSpriteLeavesTheQuadAbsent) {
    ASSERT_EQ(QuadSpriteInit(), 1);
    MakeSprite(1, 16, 16, kSpriteModePlain);
    MakeSprite(3, 16, 16, kSpriteModeTexture);
    // Quad 5 exists before each failing call, which shows that a failed create also removes the
    // quad that had the number.
    ASSERT_NE(QuadSpriteCreate(5, 3), nullptr);

    EXPECT_EQ(QuadSpriteCreate(5, 1), nullptr);
    EXPECT_EQ(QuadSpriteTable.Find(5), nullptr);
    ASSERT_NE(QuadSpriteCreate(5, 3), nullptr);
    // Sprite 9 was never made, so this is the absent sprite, while sprite 1 above exists in the
    // wrong mode.
    EXPECT_EQ(QuadSpriteCreate(5, 9), nullptr);
    EXPECT_EQ(QuadSpriteTable.Find(5), nullptr);

    // A dynamic record that fails goes back to the chain's heap at once.
    EXPECT_EQ(QuadSpriteCreate(-1, 1), nullptr);
    EXPECT_EQ(QuadSpriteTable.chain.head, nullptr);
}

TEST_F(QuadSpriteTest, FreeAllEmptiesNumberedAndDynamicQuads) {
    ASSERT_EQ(QuadSpriteInit(), 1);
    MakeSprite(3, 16, 16, kSpriteModeTexture);
    ASSERT_NE(QuadSpriteCreate(0, 3), nullptr);
    // 70 lies beyond the table's initial capacity of 50, so this covers a number that doesn't fit
    // the table as Init leaves it.
    ASSERT_NE(QuadSpriteCreate(70, 3), nullptr);
    QuadSprite* dynamic = QuadSpriteCreate(-1, 3);
    ASSERT_NE(dynamic, nullptr);
    // A dynamic quad has no number of its own: its address, cast to ObjectId, is the handle that
    // Find accepts.
    const auto handle = reinterpret_cast<ObjectId>(dynamic);
    EXPECT_EQ(QuadSpriteTable.Find(handle), dynamic);

    QuadSpriteFreeAll();
    EXPECT_EQ(QuadSpriteTable.Find(0), nullptr);
    EXPECT_EQ(QuadSpriteTable.Find(70), nullptr);
    EXPECT_EQ(QuadSpriteTable.chain.head, nullptr);
    // Freeing the quads leaves the sprites they took their textures from in place.
    EXPECT_NE(SpriteTable.Find(3), nullptr);
}

// ---- Sizes and turns ------------------------------------------------------------------------

TEST_F(QuadSpriteTest, TurnOfZeroPutsVertexZeroAtTheTopRight) {
    // All three sizes are even, so the centre is a whole number and truncating the half size plays
    // no part here.
    for (int size : {50, 60, 2}) {
        SCOPED_TRACE(size);
        QuadSprite* quad = SquareQuad(size);
        ASSERT_NE(quad, nullptr);
        QuadSpriteRotate(0, 0, 0);
        const float s = static_cast<float>(size);
        // A quarter turn clockwise: the texture's top-left corner is now at the top right.
        EXPECT_EQ(quad->vertices[0].x, s);
        EXPECT_EQ(quad->vertices[0].y, 0.0f);
        // Only vertex 0 is exact. The others are reached by one, two and three inexact steps, in
        // the order 1, 3, 2, so the tolerance grows with the size: 0.51 for 50 and 0.03 for 2.
        const float tolerance = 0.01f * s + 0.01f;
        EXPECT_NEAR(quad->vertices[1].x, s, tolerance);
        EXPECT_NEAR(quad->vertices[1].y, s, tolerance);
        EXPECT_NEAR(quad->vertices[3].x, 0, tolerance);
        EXPECT_NEAR(quad->vertices[3].y, s, tolerance);
        EXPECT_NEAR(quad->vertices[2].x, 0, tolerance);
        EXPECT_NEAR(quad->vertices[2].y, 0, tolerance);
        // Each step is about 0.0042 radians too long, so three add up to about 0.0126. At size 50
        // the corner is 35.4 from the centre, which puts it about 0.45 off. At size 2 the error is
        // only about 0.02, too small for this check.
        if (size >= 50) {
            // Three steps of 1.575 instead of pi / 2 leave the last corner visibly off.
            EXPECT_GT(std::hypot(quad->vertices[2].x, quad->vertices[2].y), 0.3f);
        }
        // Turning moves positions only. Bit 0 of the vertex number still gives tu and bit 1 gives
        // tv, so vertex 2 keeps (0, 1).
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(quad->vertices[i].tu, static_cast<float>(i & 1));
            EXPECT_EQ(quad->vertices[i].tv, static_cast<float>(i >> 1));
        }
        // Ends this pass, because SquareQuad initialises again for the next size.
        QuadSpriteShutdown();
    }
}

TEST_F(QuadSpriteTest, TurnsAboutTheTruncatedHalfSize) {
    QuadSprite* quad = SquareQuad(51);
    ASSERT_NE(quad, nullptr);
    QuadSpriteRotate(0, 0, 0);
    // The centre is (25, 25), not (25.5, 25.5).
    EXPECT_EQ(quad->vertices[0].x, 50.0f);
    EXPECT_EQ(quad->vertices[0].y, 0.0f);
}

TEST_F(QuadSpriteTest, RelativeTurnsAddToTheStoredAngleAndAbsoluteOnesResetIt) {
    ASSERT_EQ(QuadSpriteInit(), 1);
    MakeSprite(3, 40, 40, kSpriteModeTexture);
    QuadSprite* relative = QuadSpriteCreate(0, 3);
    QuadSprite* absolute = QuadSpriteCreate(1, 3);
    ASSERT_NE(relative, nullptr);
    ASSERT_NE(absolute, nullptr);

    // The sum is stored as it is, without bringing 370 into the range of one turn.
    QuadSpriteRotate(0, 370, 1);
    EXPECT_EQ(relative->angle, 370);
    // The stored angle is reduced before the new turn is added: 370 leaves 10, and 10 + 20 = 30.
    QuadSpriteRotate(0, 20, 1);
    EXPECT_EQ(relative->angle, 30);
    // An absolute turn of 30 gives the same vertices as the relative turns that add up to 30, but
    // stores 0.
    QuadSpriteRotate(1, 30, 0);
    EXPECT_EQ(absolute->angle, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(relative->vertices[i].x, absolute->vertices[i].x) << i;
        EXPECT_EQ(relative->vertices[i].y, absolute->vertices[i].y) << i;
    }

    // The absolute turn also discards the 30 that was stored, so the relative turn below starts
    // from 0.
    QuadSpriteRotate(0, 45, 0);
    EXPECT_EQ(relative->angle, 0);

    // The remainder keeps the stored angle's sign.
    QuadSpriteRotate(0, -370, 1);
    // A relative turn of 0 changes nothing but still reduces the stored angle: -370 leaves -10,
    // not 350.
    QuadSpriteRotate(0, 0, 1);
    EXPECT_EQ(relative->angle, -10);
}

TEST_F(QuadSpriteTest, ResizeAfterATurnPutsTheRectangleBack) {
    QuadSprite* quad = SquareQuad(40);
    ASSERT_NE(quad, nullptr);
    QuadSpriteRotate(0, 33, 0);
    // Resizing writes the corners anew from the new size and so drops the turn. Code that wants
    // both has to resize first and turn afterwards.
    QuadSpriteResize(0, 56, 30);
    EXPECT_EQ(quad->width, 56);
    EXPECT_EQ(quad->height, 30);
    const float corners[4][2] = {{0, 0}, {56, 0}, {0, 30}, {56, 30}};
    ExpectCorners(quad, corners);
    EXPECT_EQ(quad->vertices[3].tu, 1.0f);
    EXPECT_EQ(quad->vertices[3].tv, 1.0f);

    // Absent numbers are left alone.
    QuadSpriteResize(9, 10, 10);
    QuadSpriteRotate(9, 10, 1);
    EXPECT_EQ(QuadSpriteTable.Find(9), nullptr);
}

// ---- Scenes and devices ---------------------------------------------------------------------

TEST_F(QuadSpriteTest, SceneBeginMakesTheDeviceOnceAndSetsTheBlending) {
    ASSERT_EQ(QuadSpriteInit(), 1);
    EXPECT_EQ(QuadSceneBegin(), 1);
    // The full list fixes the order: the states are set only once the scene has begun.
    EXPECT_THAT(
        log_.calls,
        ElementsAre("CreateDevice(HAL,back)", "device1.GetViewport()", "device1.BeginScene()",
                    "device1.SetRenderState(27,1)", "device1.SetRenderState(19,5)",
                    "device1.SetRenderState(20,6)", "device1.SetRenderState(41,1)"));
    EXPECT_EQ(QuadDevice.inScene, 1);
    EXPECT_EQ(QuadDevice.needsDevice, 0);
    EXPECT_EQ(QuadDevice.deviceStamp, ScreenState.openStamp);
    EXPECT_EQ(QuadDevice.viewport.dwWidth, 800u);

    log_.calls.clear();
    // The second call finds inScene at 0 and does nothing, so EndScene reaches the device once.
    QuadSceneEnd();
    QuadSceneEnd();
    EXPECT_THAT(log_.calls, ElementsAre("device1.EndScene()"));
    EXPECT_EQ(QuadDevice.inScene, 0);

    log_.calls.clear();
    EXPECT_EQ(QuadSceneBegin(), 1);
    // With a current device the scene starts straight away, with no creation and no viewport
    // query.
    EXPECT_EQ(log_.calls.front(), "device1.BeginScene()");
    EXPECT_EQ(direct3d_.devices.size(), 1u);
}

TEST_F(QuadSpriteTest, ANewScreenOpeningMakesANewDevice) {
    ASSERT_EQ(QuadSpriteInit(), 1);
    ASSERT_EQ(QuadSceneBegin(), 1);
    QuadSceneEnd();
    // Only the stamp changes here. A stamp that differs from deviceStamp is enough to make the
    // next scene replace its device.
    ScreenState.openStamp += 1;
    log_.calls.clear();

    ASSERT_EQ(QuadSceneBegin(), 1);
    // Only the first four calls matter, as the render states follow them. The old device is
    // released before the new one is created.
    EXPECT_THAT(std::vector<std::string>(log_.calls.begin(), log_.calls.begin() + 4),
                ElementsAre("device1.Release()", "CreateDevice(HAL,back)", "device2.GetViewport()",
                            "device2.BeginScene()"));
    EXPECT_EQ(direct3d_.devices[0]->references, 0);
    EXPECT_EQ(QuadDevice.device, direct3d_.devices[1].get());
    EXPECT_EQ(QuadDevice.deviceStamp, ScreenState.openStamp);
}

TEST_F(QuadSpriteTest, AFailedDeviceIsTriedAgainAtTheNextScene) {
    ASSERT_EQ(QuadSpriteInit(), 1);
    // While creation fails, each scene start tries again and returns 0, and needsDevice stays at
    // 1.
    log_.createResult = E_FAIL;
    EXPECT_EQ(QuadSceneBegin(), 0);
    EXPECT_EQ(QuadSceneBegin(), 0);
    EXPECT_EQ(QuadDevice.needsDevice, 1);

    log_.createResult = D3D_OK;
    log_.viewportResult = E_FAIL;
    // The device exists, so this scene is drawn, but it is made again next time.
    EXPECT_EQ(QuadSceneBegin(), 1);
    QuadSceneEnd();
    log_.viewportResult = D3D_OK;
    EXPECT_EQ(QuadSceneBegin(), 1);
    QuadSceneEnd();
    EXPECT_EQ(QuadSceneBegin(), 1);
    QuadSceneEnd();
    // Two failed creations, one whose viewport query failed and one that fully succeeded make 4.
    // The last scene reuses that fourth one, and only two of the four produced a device.
    size_t creations = 0;
    for (const std::string& call : log_.calls) {
        creations += call == "CreateDevice(HAL,back)";
    }
    EXPECT_EQ(creations, 4u);
    EXPECT_EQ(direct3d_.devices.size(), 2u);
    EXPECT_EQ(QuadDevice.needsDevice, 0);
}

TEST_F(QuadSpriteTest, AFailedBeginSceneSetsNoStates) {
    ASSERT_EQ(QuadSpriteInit(), 1);
    // The device is created normally here and only the start of the scene fails, so BeginScene
    // must be the last call logged.
    log_.beginResult = D3DERR_SCENE_IN_SCENE;
    EXPECT_EQ(QuadSceneBegin(), 0);
    EXPECT_EQ(QuadDevice.inScene, 0);
    EXPECT_EQ(log_.calls.back(), "device1.BeginScene()");
    // A scene that never began is not ended: inScene is 0, so nothing is added to the log.
    QuadSceneEnd();
    EXPECT_EQ(log_.calls.back(), "device1.BeginScene()");
}

TEST_F(QuadSpriteTest, ShutdownReleasesTheDeviceAndDirect3D) {
    ASSERT_EQ(QuadSpriteInit(), 1);
    ASSERT_EQ(QuadSceneBegin(), 1);
    // Called with the scene still open. Shutdown ends it before releasing the device.
    QuadSpriteShutdown();
    EXPECT_THAT(std::vector<std::string>(log_.calls.end() - 2, log_.calls.end()),
                ElementsAre("device1.EndScene()", "device1.Release()"));
    EXPECT_EQ(direct3d_.devices[0]->references, 0);
    EXPECT_EQ(direct3d_.references, 1);
    EXPECT_EQ(QuadDevice.device, nullptr);
    EXPECT_EQ(QuadDevice.inScene, 0);
}

// ---- Drawing --------------------------------------------------------------------------------

TEST_F(QuadSpriteTest, DrawSendsOneStripAtThePositionWithTheAlpha) {
    QuadSprite* quad = SquareQuad(40);
    ASSERT_NE(quad, nullptr);
    // Turned, so that the drawn corners can't match by accident those of a plain rectangle.
    QuadSpriteRotate(0, 30, 0);
    ASSERT_EQ(QuadSceneBegin(), 1);
    const std::string texture = Name(quad->texture);

    struct Case {
        int32_t alpha;
        DWORD diffuse;
    };
    // Only the low byte of the alpha counts, and it becomes the top byte of the colour. 300 is
    // 0x12C, which leaves 0x2C, and -1 leaves 0xFF.
    const Case cases[] = {
        {300, 0x2CFFFFFF}, {0, 0x00FFFFFF}, {255, 0xFFFFFFFF}, {128, 0x80FFFFFF}, {-1, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        log_.calls.clear();
        // A different failure code for each case shows that the result of DrawPrimitive is
        // returned unchanged.
        log_.drawResult = static_cast<HRESULT>(0x88760000 + c.alpha);
        EXPECT_EQ(QuadSpriteDraw(0, 100, -7, c.alpha), log_.drawResult);
        EXPECT_THAT(log_.calls, ElementsAre("device1.SetTextureStageState(0,16,1)",
                                            "device1.SetTexture(0," + texture + ")",
                                            "device1.SetTextureStageState(0,4,3)",
                                            "device1.DrawPrimitive(5,0x1C4,4,0)"));
        ASSERT_EQ(log_.drawn.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            // The position is added to a copy of the vertices at draw time, so one quad can be
            // drawn in many places without changing its record.
            EXPECT_EQ(log_.drawn[i].x, quad->vertices[i].x + 100.0f);
            EXPECT_EQ(log_.drawn[i].y, quad->vertices[i].y - 7.0f);
            EXPECT_EQ(log_.drawn[i].diffuse, c.diffuse);
            EXPECT_EQ(log_.drawn[i].tu, quad->vertices[i].tu);
            EXPECT_EQ(log_.drawn[i].rhw, 1.0f);
        }
        // The stored vertices keep their own colour.
        EXPECT_EQ(quad->vertices[0].diffuse, 0xFFFFFFFFu);
    }

    // The filter setting shows up in the first call of the next draw: 2 when it is on and 1 when
    // it is off.
    QuadSpriteFilter(1);
    log_.calls.clear();
    QuadSpriteDraw(0, 0, 0, 128);
    EXPECT_EQ(log_.calls.front(), "device1.SetTextureStageState(0,16,2)");
    QuadSpriteFilter(0);
    log_.calls.clear();
    QuadSpriteDraw(0, 0, 0, 128);
    EXPECT_EQ(log_.calls.front(), "device1.SetTextureStageState(0,16,1)");
}

TEST_F(QuadSpriteTest, DrawDoesNothingWithoutAQuadOrADevice) {
    ASSERT_NE(SquareQuad(40), nullptr);
    // No scene has begun yet, so there is no device. The draw is skipped silently and still
    // reports D3D_OK.
    EXPECT_EQ(QuadSpriteDraw(0, 10, 10, 128), D3D_OK);
    EXPECT_THAT(log_.calls, IsEmpty());
    ASSERT_EQ(QuadSceneBegin(), 1);
    log_.calls.clear();
    // Now there is a device but no quad 4, and the outcome is the same.
    EXPECT_EQ(QuadSpriteDraw(4, 10, 10, 128), D3D_OK);
    EXPECT_THAT(log_.calls, IsEmpty());
}

// ---- Through the software Direct3D ----------------------------------------------------------

TEST_F(QuadSpriteTest, AFrameShinesTheTextureThroughWithoutItsKey) {
    IDirect3D7* software = nullptr;
    ASSERT_EQ(Direct3DCreateSoftware(world_->directDraw.get(), &software), D3D_OK);
    // Replaces the recorder before Init, so the whole frame is really drawn and log_ stays empty.
    world_->direct3d = software;
    ASSERT_EQ(QuadSpriteInit(), 1);
    // A red texture with a black border, black being its transparent colour.
    Sprite* sprite = MakeSprite(3, 16, 16, kSpriteModeTexture);
    fake::FakeSurface* texture =
        fake::FakeWorld::Of(static_cast<IDirectDrawSurface7*>(sprite->surface));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool border = x < 2 || y < 2 || x >= 14 || y >= 14;
            // The border is 2 texels wide, which leaves a red square of 12 by 12.
            texture->SetPixel(x, y, border ? 0x000000 : 0xFF0000);
        }
    }
    SpriteColorKey(3, 0, 0, 0);
    ASSERT_NE(QuadSpriteCreate(0, 3), nullptr);
    QuadSpriteFilter(1);

    ASSERT_EQ(ScreenClear(255, 255, 255), DD_OK);
    ASSERT_EQ(QuadSceneBegin(), 1);
    // The size comes first, because a resize after the turn would undo it.
    QuadSpriteResize(0, 48, 48);
    QuadSpriteRotate(0, 30, 0);
    EXPECT_EQ(QuadSpriteDraw(0, 100, 50, 128), D3D_OK);
    QuadSceneEnd();

    // Red at alpha 128 over white, and nothing darker anywhere.
    const uint32_t blended = 0xFF7F7F;
    fake::FakeSurface* back = world_->Surface("back");
    int shining = 0;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            const uint32_t pixel = back->Pixel(x, y) & 0xFFFFFF;
            // A fatal check, so a bad picture stops at its first wrong pixel instead of reporting
            // up to 480000. Any black from the border would fail here.
            ASSERT_TRUE(pixel == 0xFFFFFF || pixel == blended)
                << x << "," << y << ": " << std::hex << pixel;
            if (pixel == blended) {
                ++shining;
                // The centre is (100 + 24, 50 + 24) = (124, 74) and half the diagonal of 48 is
                // about 34, so whatever the turn the quad stays within 90 to 158 across and 40 to
                // 108 down.
                EXPECT_TRUE(x >= 90 && x < 160 && y >= 40 && y < 110) << x << "," << y;
            }
        }
    }
    // The red square is 36 of the 48 pixels across, widened a little by filtering.
    EXPECT_GT(shining, 34 * 34);
    EXPECT_LT(shining, 42 * 42);
    EXPECT_FALSE(back->locked);
    EXPECT_FALSE(texture->locked);

    // Gives up the reference that Init took before the test releases its own.
    QuadSpriteShutdown();
    software->Release();
}

// Quad sprites drawn by the software Direct3D into the fake back buffer.
class SoftwareQuadSpriteTest : public QuadSpriteTest {
  protected:
    // The base class installs the recorder first. It is then replaced, so Init picks up the
    // software Direct3D.
    void SetUp() override {
        QuadSpriteTest::SetUp();
        ASSERT_EQ(Direct3DCreateSoftware(world_->directDraw.get(), &software_), D3D_OK);
        world_->direct3d = software_;
        ASSERT_EQ(QuadSpriteInit(), 1);
    }

    // The quads and their device go before software_ is released. The base class then repeats the
    // cleanup on state that is already empty.
    void TearDown() override {
        QuadSpriteFreeAll();
        QuadSpriteShutdown();
        software_->Release();
        QuadSpriteTest::TearDown();
    }

    // Quad sprite 0 from texture sprite 3, a size x size checkerboard of red and blue texels.
    static void CheckerboardQuad(int size) {
        Sprite* sprite = MakeSprite(3, size, size, kSpriteModeTexture);
        fake::FakeSurface* texture =
            fake::FakeWorld::Of(static_cast<IDirectDrawSurface7*>(sprite->surface));
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Neighbouring texels always differ, so a pixel blended from two of them is
                // neither pure red nor pure blue and Count can recognise it.
                texture->SetPixel(x, y, (x + y) % 2 == 0 ? 0xFF0000 : 0x0000FF);
            }
        }
        ASSERT_NE(QuadSpriteCreate(0, 3), nullptr);
    }

    // One opaque frame on white with quad sprite 0 at (x, y).
    static void DrawFrame(int32_t x = 300, int32_t y = 200) {
        // Clearing to white removes the previous frame and gives Count a background colour that no
        // texel has.
        ASSERT_EQ(ScreenClear(255, 255, 255), DD_OK);
        ASSERT_EQ(QuadSceneBegin(), 1);
        // Alpha 255 lets the texel colours through unchanged. With a lower one, Count would take
        // pixels blended with white for filtered ones.
        EXPECT_EQ(QuadSpriteDraw(0, x, y, 255), D3D_OK);
        QuadSceneEnd();
    }

    struct Census {
        int drawn = 0;
        // Neither white nor a texel colour: filtered.
        int filtered = 0;
    };
    static Census Count(fake::FakeSurface* surface) {
        Census census;
        for (int y = 0; y < surface->height; ++y) {
            for (int x = 0; x < surface->width; ++x) {
                const uint32_t pixel = surface->Pixel(x, y) & 0xFFFFFF;
                // The comparisons add 0 or 1. Masking off the top byte above keeps it from
                // affecting them.
                census.drawn += pixel != 0xFFFFFF;
                census.filtered += pixel != 0xFFFFFF && pixel != 0xFF0000 && pixel != 0x0000FF;
            }
        }
        return census;
    }

    IDirect3D7* software_ = nullptr;
};

// A separate value is needed because 0 is a real turn: it moves the corners by a quarter.
constexpr int32_t kUnturned = INT32_MIN;

std::string TurnName(int32_t turn) {
    return turn == kUnturned ? "unturned" : "turned " + std::to_string(turn);
}

TEST_F(SoftwareQuadSpriteTest, MinifiedQuadsArePointSampledWhateverTheFilter) {
    struct Case {
        int32_t size;
        int32_t turn;
        int32_t filter;
        // Filtering is expected from size 64 upwards, where one texel covers at least one pixel,
        // and only with the filter on.
        bool filtered;
    };
    // The texture is 64 texels across, the demo's quads 41 to 60 pixels.
    const Case cases[] = {
        {48, kUnturned, 1, false}, {48, 30, 1, false},        {60, 200, 1, false},
        {48, kUnturned, 0, false}, {96, kUnturned, 1, true},  {96, 30, 1, true},
        {64, kUnturned, 1, true},  {96, kUnturned, 0, false},
    };
    CheckerboardQuad(64);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "size " << c.size << " " << TurnName(c.turn) << " filter " << c.filter);
        QuadSpriteFilter(c.filter);
        // Besides setting the size, this removes the turn left by the previous case, so unturned
        // cases really are unturned.
        QuadSpriteResize(0, c.size, c.size);
        if (c.turn != kUnturned) {
            QuadSpriteRotate(0, c.turn, 0);
        }
        DrawFrame();
        const Census census = Count(world_->Surface("back"));
        // Guards against an empty frame, which would pass the check for no filtered pixels. For
        // size 48 at least 2074 of the 2304 pixels have to be drawn.
        EXPECT_GT(census.drawn, c.size * c.size * 9 / 10);
        if (c.filtered) {
            // A quarter is a loose bound, enough to tell real filtering from a few stray pixels.
            EXPECT_GT(census.filtered, census.drawn / 4);
        } else {
            EXPECT_EQ(census.filtered, 0);
        }
    }
}

TEST_F(SoftwareQuadSpriteTest, QuadsDrawOnlyWhileTheirCornersRunClockwise) {
    struct Case {
        int32_t width;
        int32_t height;
        int32_t turn;
        bool drawn;
    };
    const Case cases[] = {
        {48, 48, kUnturned, true},
        {48, 48, 30, true},
        // The quarter turn that an absolute turn of 0 makes.
        {48, 48, 0, true},
        {48, 48, 200, true},
        {64, 32, kUnturned, true},
        // Mirrored in one direction: the corners run the other way round.
        {-48, 48, kUnturned, false},
        {48, -48, kUnturned, false},
        // 40000 is -25536 in 16 bits.
        {40000, 48, kUnturned, false},
        {48, 40000, kUnturned, false},
        // Mirrored in both directions is half a turn.
        {-48, -48, kUnturned, true},
        // A turn puts the corners clockwise about the centre whatever the signs of the size.
        {-48, 48, 30, true},
    };
    CheckerboardQuad(64);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << TurnName(c.turn));
        // Sizes are passed on as they are, negative or too large for 16 bits, since the effect of
        // their sign is what is tested.
        QuadSpriteResize(0, c.width, c.height);
        if (c.turn != kUnturned) {
            QuadSpriteRotate(0, c.turn, 0);
        }
        DrawFrame();
        const int drawn = Count(world_->Surface("back")).drawn;
        if (c.drawn) {
            // The area is worked out from the sizes as 16-bit values, and abs covers a single
            // negative side: -48 by 48 gives 2304.
            const int area =
                std::abs(static_cast<int16_t>(c.width) * static_cast<int16_t>(c.height));
            // A tenth either way allows for the edges of turned quads: 2073 to 2534 for an area of
            // 2304.
            EXPECT_GT(drawn, area * 9 / 10);
            EXPECT_LT(drawn, area * 11 / 10);
        } else {
            EXPECT_EQ(drawn, 0);
        }
    }
}

TEST_F(SoftwareQuadSpriteTest, AScreenOpenedAgainWithinOneTickGetsANewDevice) {
    // A small screen opens in microseconds: try until two opens fall within one tick.
    bool sameTick = false;
    for (int attempt = 0; attempt < 100 && !sameTick; ++attempt) {
        // Read before the first opening and compared after the second, so equal values mean that
        // both happened within one tick and a tick count can't tell them apart.
        const DWORD tick = GetTickCount();
        ScreenClose();
        ASSERT_EQ(ScreenOpen(96, 64, 32, "Test"), 1);
        // Makes a device for the first opening. Without it no old device would be left for the
        // second opening to replace.
        ASSERT_EQ(QuadSceneBegin(), 1);
        QuadSceneEnd();
        ScreenClose();
        ASSERT_EQ(ScreenOpen(96, 64, 32, "Test"), 1);
        sameTick = GetTickCount() == tick;
    }
    // Without two openings in one tick the rest would prove nothing, so the test fails rather than
    // passing by luck.
    ASSERT_TRUE(sameTick);
    // Closing the screen freed the sprites.
    CheckerboardQuad(64);
    // 48 pixels from position 8 end at 56, which fits the 96 by 64 screen, so nothing is cut off
    // and the count can be exact.
    QuadSpriteResize(0, 48, 48);
    DrawFrame(8, 8);

    // Counts in the back buffer of the screen that is open now. A device left from the first
    // opening would have been made for a different one.
    const Census census = Count(fake::FakeWorld::Of(ScreenState.backBuffer));
    EXPECT_EQ(census.drawn, 48 * 48);
}

}  // namespace
