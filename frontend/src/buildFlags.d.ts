/** Set by the bundler (vite.config.ts): true in every build but the product's, which carries no test hooks. */
declare const __VH_TEST_HOOKS__: boolean;
