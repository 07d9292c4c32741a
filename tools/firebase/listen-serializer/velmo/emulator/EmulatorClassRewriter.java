package velmo.emulator;

import java.util.ArrayList;
import java.util.List;
import jdk.internal.org.objectweb.asm.ClassReader;
import jdk.internal.org.objectweb.asm.ClassVisitor;
import jdk.internal.org.objectweb.asm.ClassWriter;
import jdk.internal.org.objectweb.asm.MethodVisitor;
import jdk.internal.org.objectweb.asm.Opcodes;

/**
 * Rewrites the emulator's listen stream class:
 * - its factory method create(context, streamId, converters, manager, responseObserver, experimentalMode)
 *   first replaces responseObserver (local 4) by a SerializedStreamObserver;
 * - its onNext calls InOrderTargets.addTarget(this, targetId, target) in place of this.addTarget(targetId, target);
 * - its notifySynced takes its time from InOrderCommits.syncedAt(timeSource);
 * and the emulator's commit (FirestoreEmulatorHelper.commitHelper), which commits and announces
 * through InOrderCommits.
 */
final class EmulatorClassRewriter {
    static final String LISTEN_STREAM = "com/google/cloud/datastore/emulator/impl/firestore/CloudFirestoreV1ListenStream";
    static final String COMMIT_HELPER = "com/google/cloud/datastore/emulator/impl/firestore/FirestoreEmulatorHelper";
    private static final String OBSERVER = "io/grpc/stub/StreamObserver";
    private static final int OBSERVER_SLOT = 4;
    private static final String LISTEN_REQUEST = "com/google/firestore/v1/ListenRequest";
    private static final String TIME_SOURCE = "com/google/common/time/TimeSource";
    private static final String READ_WRITE_VIEW = "com/google/cloud/datastore/emulator/impl/storage/LocalEntityStore$ReadWriteView";
    private static final String MANAGER = "com/google/cloud/datastore/emulator/impl/watch/ListenStreamManager";
    private static final String MAP = "Lcom/google/common/collect/ImmutableMap;";

    private EmulatorClassRewriter() {}

    static boolean rewrites(String className) {
        return LISTEN_STREAM.equals(className) || COMMIT_HELPER.equals(className);
    }

    static byte[] rewrite(String className, byte[] classBytes) {
        ClassReader reader = new ClassReader(classBytes);
        ClassWriter writer = new ClassWriter(reader, ClassWriter.COMPUTE_MAXS);
        boolean[] factoryWrapped = {!className.equals(LISTEN_STREAM)};
        List<RedirectedCall> redirects = new ArrayList<>();
        reader.accept(new ClassVisitor(Opcodes.ASM8, writer) {
            @Override
            public MethodVisitor visitMethod(int access, String name, String descriptor, String signature, String[] exceptions) {
                MethodVisitor method = super.visitMethod(access, name, descriptor, signature, exceptions);
                if (className.equals(COMMIT_HELPER)) {
                    return name.equals("commitHelper") ? commitInOrder(method, redirects) : method;
                }
                if (name.equals("create") && (access & Opcodes.ACC_STATIC) != 0 && descriptor.contains("L" + OBSERVER + ";Z)")) {
                    factoryWrapped[0] = true;
                    return wrapObserver(method);
                }
                if (name.equals("onNext") && descriptor.equals("(L" + LISTEN_REQUEST + ";)V")) {
                    return add(redirects, new RedirectedCall(method, LISTEN_STREAM, "addTarget", "InOrderTargets", "addTarget",
                            "(Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)V"));
                }
                if (name.equals("notifySynced")) {
                    return add(redirects, new RedirectedCall(method, TIME_SOURCE, "instant", "InOrderCommits", "syncedAt",
                            "(L" + TIME_SOURCE + ";)Ljava/time/Instant;"));
                }
                return method;
            }
        }, 0);
        boolean allFound = factoryWrapped[0] && !redirects.isEmpty() && redirects.stream().allMatch((call) -> call.replaced == 1);
        if (!allFound) {
            // A different emulator build: better to fail loudly than to run unprotected.
            throw new IllegalStateException("the calls to rewrite were not found as expected in " + className);
        }
        return writer.toByteArray();
    }

    private static RedirectedCall add(List<RedirectedCall> redirects, RedirectedCall call) {
        redirects.add(call);
        return call;
    }

    private static MethodVisitor commitInOrder(MethodVisitor method, List<RedirectedCall> redirects) {
        RedirectedCall announce = add(redirects, new RedirectedCall(method, MANAGER, "notifyListeners", "InOrderCommits",
                "notifyListeners", "(L" + MANAGER + ";" + MAP + ")V"));
        return add(redirects, new RedirectedCall(announce, READ_WRITE_VIEW, "commit", "InOrderCommits", "commit",
                "(L" + READ_WRITE_VIEW + ";" + MAP + ")" + MAP));
    }

    private static MethodVisitor wrapObserver(MethodVisitor method) {
        return new MethodVisitor(Opcodes.ASM8, method) {
            @Override
            public void visitCode() {
                super.visitCode();
                visitVarInsn(Opcodes.ALOAD, OBSERVER_SLOT);
                visitMethodInsn(Opcodes.INVOKESTATIC, "velmo/emulator/SerializedStreamObserver", "wrap",
                        "(L" + OBSERVER + ";)L" + OBSERVER + ";", false);
                visitVarInsn(Opcodes.ASTORE, OBSERVER_SLOT);
            }
        };
    }
}
