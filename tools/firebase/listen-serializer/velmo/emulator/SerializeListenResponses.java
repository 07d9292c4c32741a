package velmo.emulator;

import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.security.ProtectionDomain;
import java.util.Map;
import java.util.Set;

/**
 * Java agent for the Cloud Firestore emulator. The emulator answers one listen
 * stream from several threads at once (the thread of each write that changes a
 * watched document, and the stream's own), and gRPC writes each answer as a
 * length prefix followed by the message, so two answers can interleave: the
 * client then reads a garbage length and drops the stream ("Received message
 * larger than max" or "Response message parsing error"). The agent hands every
 * listen stream a response observer that lets one answer through at a time, and
 * has a stream answer a new (or resumed) target before any write that commits
 * after the target's documents were read (InOrderTargets), and never says a
 * stream is in sync past a write it has not announced yet (InOrderCommits).
 */
public final class SerializeListenResponses {
    private SerializeListenResponses() {}

    public static void premain(String arguments, Instrumentation instrumentation) {
        // The class rewriter uses the JDK's own copy of ASM, which java.base does not export.
        Module javaBase = Object.class.getModule();
        Module agent = SerializeListenResponses.class.getModule();
        instrumentation.redefineModule(javaBase, Set.of(),
                Map.of("jdk.internal.org.objectweb.asm", Set.of(agent)), Map.of(), Set.of(), Map.of());
        instrumentation.addTransformer(new ClassFileTransformer() {
            @Override
            public byte[] transform(ClassLoader loader, String className, Class<?> redefined,
                    ProtectionDomain domain, byte[] classBytes) {
                return EmulatorClassRewriter.rewrites(className) ? EmulatorClassRewriter.rewrite(className, classBytes) : null;
            }
        });
    }
}
