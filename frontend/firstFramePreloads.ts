// Preload hints in index.html for what the session's first frame needs and
// the entry does not bring: the session view's chunk with the chunks it
// imports, their styles, and the Latin face of the text font. Without them
// the view's chunks were asked for only after boot had rendered the root,
// and the font only once text was laid out, each a round trip after the
// last. A home-screen start fetches them too, beside the entry.
import type { OutputBundle, OutputChunk } from 'rollup';
import type { HtmlTagDescriptor, Plugin } from 'vite';

const SESSION_VIEW = '/src/app/SessionScreen.tsx';
const TEXT_FONT = /^assets\/inter-latin-wght-normal-[^/]*\.woff2$/;

export function firstFramePreloads(): Plugin {
  return {
    name: 'voxharbor-first-frame-preloads',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const bundle: OutputBundle | undefined = ctx.bundle;
        if (!bundle) return;
        const chunks = Object.values(bundle).filter((o): o is OutputChunk => o.type === 'chunk');
        const entry = chunks.find((c) => c.isEntry);
        const view = chunks.find((c) => c.facadeModuleId?.endsWith(SESSION_VIEW));
        const font = Object.keys(bundle).find((f) => TEXT_FONT.test(f));
        if (!entry || !view || !font) throw new Error('first-frame preloads: the entry, the session view or the text font is missing from the bundle');
        // The entry's own static imports are loaded with it already.
        const loaded = new Set<string>([entry.fileName, ...entry.imports]);
        const js: string[] = [];
        const css = new Set<string>();
        const visit = (file: string) => {
          if (loaded.has(file)) return;
          loaded.add(file);
          const chunk = bundle[file] as OutputChunk;
          js.push(file);
          for (const f of chunk.viteMetadata?.importedCss ?? []) css.add(f);
          chunk.imports.forEach(visit);
        };
        visit(view.fileName);
        const link = (attrs: Record<string, string | boolean>): HtmlTagDescriptor => ({ tag: 'link', attrs, injectTo: 'head' });
        return [
          // Fonts are always fetched in CORS mode: the hint must say so to be used.
          link({ rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: true, href: '/' + font }),
          ...js.map((f) => link({ rel: 'modulepreload', crossorigin: true, href: '/' + f })),
          ...[...css].map((f) => link({ rel: 'preload', as: 'style', crossorigin: true, href: '/' + f })),
        ];
      },
    },
  };
}
