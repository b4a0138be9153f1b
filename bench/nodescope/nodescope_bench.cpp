// Feature explorer speed: building the tree of a 1 MB description with about 5,000
// features (target under 300 ms, node map loading included), and one step of expanding
// or collapsing a category and of scrolling a page of the full tree, each with the
// repaint that follows (target under 16 ms per step). Runs offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <cstring>

#include "bench/common/Descriptions.h"
#include "nodescope/NodescopeCtrl.h"
#include "proptree/PropTree.h"

namespace {

class CFlatPort : public nodescope::_IPort {
public:
    components::HRESULT QueryInterface(const components::IID& iid, void** ppv) override {
        *ppv = iid == nodescope::IID__IPort ? static_cast<nodescope::_IPort*>(this) : nullptr;
        return *ppv != nullptr ? components::S_OK : components::E_NOINTERFACE;
    }
    void Release() override {}
    components::HRESULT Read(uint64_t address, uint8_t* buffer, uint64_t length) override {
        std::memcpy(buffer, m_memory + (address & 0xFFFF), length);
        return components::S_OK;
    }
    components::HRESULT Write(uint64_t address, const uint8_t* buffer, uint64_t length) override {
        std::memcpy(m_memory + (address & 0xFFFF), buffer, length);
        return components::S_OK;
    }

private:
    uint8_t m_memory[0x10000 + 16] = {};
};

QApplication& Application() {
    static int argc = 1;
    static char name[] = "bench_nodescope";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's own globals go first at exit, and the application must not
    // outlive them.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

const std::string& Description() {
    static const std::string xml = benchcommon::GenerateFeatureDescription(1 << 20);
    return xml;
}

// A shown control of 640 x 800 with the whole tree built.
struct CLoadedControl {
    CLoadedControl() {
        control.resize(640, 800);
        control.SetPortName("Device");
        control.SetPort(&port);
        control.show();
        control.SetXml(Description());
        QApplication::processEvents();
    }
    QApplication& application = Application();
    CFlatPort port;
    nodescope::CNodescopeCtrl control;
};

void BM_BuildTree1MB(benchmark::State& state) {
    CLoadedControl loaded;
    for (auto _ : state) {
        loaded.control.SetXml(Description());
    }
    state.counters["bytes"] = static_cast<double>(Description().size());
    state.counters["rows"] = static_cast<double>(loaded.control.GetRowCount());
}
BENCHMARK(BM_BuildTree1MB)->Unit(benchmark::kMillisecond);

void BM_ExpandCollapseStep(benchmark::State& state) {
    CLoadedControl loaded;
    proptree::CPropTree& tree = loaded.control.GetTree();
    proptree::CPropTreeItem* root = tree.GetRootItems().front().get();
    proptree::CPropTreeItem* group = root->GetChildren().front().get();
    bool expand = false;
    for (auto _ : state) {
        tree.ExpandItem(state.range(0) == 0 ? group : root, expand);
        tree.viewport()->repaint();
        expand = !expand;
    }
    state.counters["visible"] = static_cast<double>(tree.GetVisibleItems().size());
}
// 0: a category of a few rows; 1: the root, whose expansion shows every row.
BENCHMARK(BM_ExpandCollapseStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ScrollPageStep(benchmark::State& state) {
    CLoadedControl loaded;
    proptree::CPropTree& tree = loaded.control.GetTree();
    QScrollBar* bar = tree.verticalScrollBar();
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        tree.viewport()->repaint();
    }
    state.counters["rows"] = static_cast<double>(tree.GetVisibleItems().size());
}
BENCHMARK(BM_ScrollPageStep)->Unit(benchmark::kMicrosecond);

}  // namespace
